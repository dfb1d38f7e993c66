# Sources generated from the checked build settings (cmake/settings.cmake).

# Where the development build finds the test client package (built under tests/fixtures/client).
set(ZELQ_TEST_PACKAGE "${CMAKE_BINARY_DIR}/tests/fixtures/client/amneziawg-test.msi")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in" "${CMAKE_BINARY_DIR}/generated/zelq/build_settings.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.cpp.in" "${CMAKE_BINARY_DIR}/generated/zelq/build_info.cpp" @ONLY)
