# Test helpers. Native tests run directly (with sanitizers); Windows tests are
# real .exe files run under Wine in a prefix that lives in the build tree.

set(ZELQ_WINE_DIR "${CMAKE_BINARY_DIR}/wine")

# Python tests import what they share from tests/support (`from support import
# ...`); no byte code is left in the source tree.
set(ZELQ_PYTHON_ENV "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests;PYTHONDONTWRITEBYTECODE=1")

# zelq_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
function(zelq_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(WIN32)
    add_test(NAME ${T_NAME}
             COMMAND "${PROJECT_SOURCE_DIR}/tests/wine/run" "${ZELQ_WINE_DIR}" $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine LABELS "wine;${T_LABELS}")
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "native;${T_LABELS}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()

# A test driven by a script (Python, Node) that may itself start Windows programs under Wine.
# The script gets ZELQ_WINE_DIR, ZELQ_BUILD_DIR and ZELQ_SOURCE_DIR in its environment,
# and tests/ on PYTHONPATH.
function(zelq_script_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "script;${T_LABELS}"
    ENVIRONMENT "ZELQ_WINE_DIR=${ZELQ_WINE_DIR};ZELQ_BUILD_DIR=${CMAKE_BINARY_DIR};ZELQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ZELQ_PYTHON_ENV};${T_ENV}")
  if(WIN32)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()
