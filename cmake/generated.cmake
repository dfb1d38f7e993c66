# Sources generated from the checked build settings (cmake/settings.cmake).

# Where the development build finds the test client package (built under
# tests/fixtures/client): the working one, or the one ZELQ_TEST_CLIENT chooses.
set(ZELQ_WORKING_TEST_PACKAGE "${CMAKE_BINARY_DIR}/tests/fixtures/client/amneziawg-test.msi")
set(ZELQ_FAILING_TEST_PACKAGE "${CMAKE_BINARY_DIR}/tests/fixtures/client/amneziawg-failing.msi")
if(ZELQ_TEST_CLIENT STREQUAL "failing")
  set(ZELQ_TEST_PACKAGE "${ZELQ_FAILING_TEST_PACKAGE}")
else()
  set(ZELQ_TEST_PACKAGE "${ZELQ_WORKING_TEST_PACKAGE}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/portal_address.h.in" "${CMAKE_BINARY_DIR}/generated/zelq/portal_address.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in" "${CMAKE_BINARY_DIR}/generated/zelq/build_settings.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.cpp.in" "${CMAKE_BINARY_DIR}/generated/zelq/build_info.cpp" @ONLY)
