# Build settings of the program: checked here, before any compiler is looked
# at, so a wrong value stops the configure step at once with the rule it breaks
# instead of shipping a build whose every page call or update is refused.
# The rules live in scripts/lib/zelq_settings.py (scripts/sign and
# scripts/check-update read the same build-information block back).

option(ZELQ_RELEASE "Release build: real client package and an https portal required; no test code" OFF)
option(ZELQ_TESTS "Build the tests and their fixtures" ON)
option(ZELQ_FUZZ "Build the fuzz targets (host build with clang; see cmake/fuzz.cmake)" OFF)
option(ZELQ_BENCH_SWITCHES "Benchmark builds only: ZELQ_BENCH_SKIP_RUNTIME_CHECK=1 in the environment loads the WebView2 runtime without its signature and folder checks, to measure what they cost" OFF)
if(ZELQ_RELEASE)
  set(ZELQ_TESTS OFF CACHE BOOL "Build the tests and their fixtures" FORCE)
endif()
if(ZELQ_RELEASE AND ZELQ_BENCH_SWITCHES)
  message(FATAL_ERROR "ZELQ_BENCH_SWITCHES lets the environment skip the WebView2 runtime's signature check: "
                      "a release build (ZELQ_RELEASE) never carries it")
endif()
if(ZELQ_BENCH_SWITCHES)
  set(zelq_bench_flag 1)
else()
  set(zelq_bench_flag 0)
endif()

set(ZELQ_PORTAL_ADDRESS "" CACHE STRING
    "Portal start address: https://HOST/PATH?zelqapp=1 (development builds may use http on a loopback host)")
set(ZELQ_UPDATE_SIGNER "" CACHE STRING
    "Subject common name that a downloaded update must be signed by")
set(ZELQ_UPDATE_SIGNER_KEYS "" CACHE STRING
    "SHA-256 of the update signer certificate's SubjectPublicKeyInfo (DER), 64 lower-case hex digits; a list")
set(ZELQ_CLIENT_PACKAGE "" CACHE FILEPATH
    "AmneziaWG installer package (amneziawg-amd64-2.0.0.msi) built into the program")
set(ZELQ_VERSION "" CACHE STRING
    "The version the build carries, X.Y.Z (each 0 to 65535, no leading zeros); empty: the sources' version")
set(ZELQ_TEST_CLIENT "" CACHE STRING
    "Development builds only: \"failing\" builds in a test client package whose installation fails")

set(ZELQ_DEV_PORTAL "http://127.0.0.1:8780/?zelqapp=1")
set(ZELQ_DEV_SIGNER "ZELQ Test Update Signer")

# One folder, one kind of build: a folder that held a release build never
# turns into a development build (or back) because a setting was left out.
if(ZELQ_RELEASE)
  set(zelq_profile release)
else()
  set(zelq_profile development)
endif()
if(DEFINED ZELQ_FOLDER_PROFILE AND NOT ZELQ_FOLDER_PROFILE STREQUAL zelq_profile)
  message(FATAL_ERROR "${CMAKE_BINARY_DIR} holds a ${ZELQ_FOLDER_PROFILE} build; a ${zelq_profile} build "
                      "needs a folder of its own (the presets release and dev use build/release and build/dev)")
endif()
set(ZELQ_FOLDER_PROFILE "${zelq_profile}" CACHE INTERNAL "release or development: what this folder builds")

function(zelq_loud_notice text)
  message(WARNING "\n*** DEVELOPMENT BUILD: ${text} ***\n")
endfunction()

set(ZELQ_CLIENT_PACKAGE_FILE "")
if(NOT ZELQ_CLIENT_PACKAGE STREQUAL "")
  get_filename_component(ZELQ_CLIENT_PACKAGE_FILE "${ZELQ_CLIENT_PACKAGE}" ABSOLUTE)
endif()

find_program(ZELQ_PYTHON NAMES python3 REQUIRED)
if(ZELQ_RELEASE)
  set(zelq_release_flag 1)
else()
  set(zelq_release_flag 0)
endif()
execute_process(
  COMMAND "${ZELQ_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/zelq_settings.py" check
          "release=${zelq_release_flag}" "portal=${ZELQ_PORTAL_ADDRESS}" "signer=${ZELQ_UPDATE_SIGNER}"
          "keys=${ZELQ_UPDATE_SIGNER_KEYS}"
          "package=${ZELQ_CLIENT_PACKAGE_FILE}" "version=${ZELQ_VERSION}" "client=${ZELQ_TEST_CLIENT}"
  RESULT_VARIABLE zelq_check_result
  OUTPUT_VARIABLE zelq_check_output
  ERROR_VARIABLE zelq_check_output)
# Every fault at once: missing settings and broken rules in one run.
if(NOT zelq_check_result EQUAL 0)
  message(FATAL_ERROR "Build settings refused:\n${zelq_check_output}")
endif()

if(ZELQ_PORTAL_ADDRESS STREQUAL "")
  set(ZELQ_PORTAL_ADDRESS_VALUE "${ZELQ_DEV_PORTAL}")
  zelq_loud_notice("no ZELQ_PORTAL_ADDRESS given, using the local demo portal ${ZELQ_DEV_PORTAL}")
else()
  set(ZELQ_PORTAL_ADDRESS_VALUE "${ZELQ_PORTAL_ADDRESS}")
endif()
if(ZELQ_UPDATE_SIGNER STREQUAL "")
  set(ZELQ_UPDATE_SIGNER_VALUE "${ZELQ_DEV_SIGNER}")
  zelq_loud_notice("no ZELQ_UPDATE_SIGNER given, updates must be signed by the test signer \"${ZELQ_DEV_SIGNER}\"")
else()
  set(ZELQ_UPDATE_SIGNER_VALUE "${ZELQ_UPDATE_SIGNER}")
endif()
# A development build has a test signer of its own, made once per build tree;
# the test fixtures and the demo sign with it. Without pins given, the build
# pins its key.
set(ZELQ_TEST_SIGNER_DIR "${CMAKE_BINARY_DIR}/test-signer")
set(ZELQ_UPDATE_SIGNER_KEYS_VALUE "${ZELQ_UPDATE_SIGNER_KEYS}")
if(NOT ZELQ_RELEASE)
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../tests/fixtures/update/test-signer.sh" "${ZELQ_TEST_SIGNER_DIR}"
            "${ZELQ_UPDATE_SIGNER_VALUE}"
    RESULT_VARIABLE zelq_signer_result OUTPUT_VARIABLE zelq_test_signer_key ERROR_VARIABLE zelq_signer_error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT zelq_signer_result EQUAL 0)
    message(FATAL_ERROR "cannot make the test update signer in ${ZELQ_TEST_SIGNER_DIR}: ${zelq_signer_error}")
  endif()
  if(ZELQ_UPDATE_SIGNER_KEYS STREQUAL "")
    set(ZELQ_UPDATE_SIGNER_KEYS_VALUE "${zelq_test_signer_key}")
    zelq_loud_notice("no ZELQ_UPDATE_SIGNER_KEYS given, updates must be signed with this tree's test signer key ${zelq_test_signer_key} (${ZELQ_TEST_SIGNER_DIR})")
  endif()
endif()
# In the build-information block, and as the program's list.
string(REPLACE ";" "," ZELQ_UPDATE_SIGNER_KEYS_TEXT "${ZELQ_UPDATE_SIGNER_KEYS_VALUE}")
list(TRANSFORM ZELQ_UPDATE_SIGNER_KEYS_VALUE PREPEND "std::string_view(\"" OUTPUT_VARIABLE zelq_keys_code)
list(TRANSFORM zelq_keys_code APPEND "\")")
list(JOIN zelq_keys_code ", " ZELQ_UPDATE_SIGNER_KEYS_CODE)
if(ZELQ_CLIENT_PACKAGE_FILE STREQUAL "" AND CMAKE_TOOLCHAIN_FILE)
  zelq_loud_notice("no ZELQ_CLIENT_PACKAGE given, the program carries the TEST client package (a fake AmneziaWG)")
endif()
if(ZELQ_CLIENT_PACKAGE_FILE)
  # A changed package file must rebuild the program, and so must a re-check.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZELQ_CLIENT_PACKAGE_FILE}")
endif()
if(ZELQ_TEST_CLIENT STREQUAL "failing")
  zelq_loud_notice("ZELQ_TEST_CLIENT=failing: the client package built in fails to install")
endif()
if(ZELQ_VERSION STREQUAL "")
  set(ZELQ_VERSION_VALUE "${ZELQ_SOURCES_VERSION}")
else()
  set(ZELQ_VERSION_VALUE "${ZELQ_VERSION}")
endif()

# How long, from its start, a new build that an update started has to give
# its signal before the old build rolls it back. Shorter only for tests.
set(ZELQ_HANDOVER_BOUND "" CACHE STRING
    "Development builds only: seconds within which a new build's signal counts (60 when unset)")
if(ZELQ_HANDOVER_BOUND STREQUAL "")
  set(ZELQ_HANDOVER_BOUND_MS 60000)
elseif(ZELQ_RELEASE)
  message(FATAL_ERROR "Build settings refused:\nZELQ_HANDOVER_BOUND is for development builds only: "
                      "a release build gives a new build 60 s for its signal")
elseif(NOT ZELQ_HANDOVER_BOUND MATCHES "^[1-9][0-9]?[0-9]?$")
  message(FATAL_ERROR "Build settings refused:\nZELQ_HANDOVER_BOUND must be whole seconds from 1 to 999, "
                      "not \"${ZELQ_HANDOVER_BOUND}\"")
else()
  math(EXPR ZELQ_HANDOVER_BOUND_MS "${ZELQ_HANDOVER_BOUND} * 1000")
  zelq_loud_notice("ZELQ_HANDOVER_BOUND gives a new build ${ZELQ_HANDOVER_BOUND} s for its signal")
endif()

option(ZELQ_TEST_FAULT_BUILDS
       "Development builds only: also build the program failing at its start, or with other browser options (hand-over tests)"
       OFF)
if(ZELQ_TEST_FAULT_BUILDS AND ZELQ_RELEASE)
  message(FATAL_ERROR "Build settings refused:\nZELQ_TEST_FAULT_BUILDS is for development builds only: "
                      "a release build makes no program that fails on purpose or changes its browser's options")
endif()
