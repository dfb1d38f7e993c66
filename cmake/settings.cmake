# Build settings of the program: checked here so a wrong value stops the
# configure step with a clear reason instead of shipping a broken build.

option(ZELQ_RELEASE "Release build: real client package and an https portal required; no test code" OFF)
option(ZELQ_TESTS "Build the tests and their fixtures" ON)
if(ZELQ_RELEASE)
  set(ZELQ_TESTS OFF CACHE BOOL "Build the tests and their fixtures" FORCE)
endif()

set(ZELQ_PORTAL_ADDRESS "" CACHE STRING
    "Portal start address: https://HOST/PATH?zelqapp=1 (development builds may use http on a loopback host)")
set(ZELQ_UPDATE_SIGNER "" CACHE STRING
    "Subject common name that a downloaded update must be signed by")
set(ZELQ_CLIENT_PACKAGE "" CACHE FILEPATH
    "AmneziaWG installer package (amneziawg-amd64-2.0.0.msi) built into the program")

set(ZELQ_DEV_PORTAL "http://127.0.0.1:8780/?zelqapp=1")
set(ZELQ_DEV_SIGNER "ZELQ Test Update Signer")

function(zelq_loud_notice text)
  message(WARNING "\n*** DEVELOPMENT BUILD: ${text} ***\n")
endfunction()

# Portal address.
if(ZELQ_PORTAL_ADDRESS STREQUAL "")
  if(ZELQ_RELEASE)
    message(FATAL_ERROR "ZELQ_PORTAL_ADDRESS is required for a release build (https://HOST/PATH?zelqapp=1)")
  endif()
  set(ZELQ_PORTAL_ADDRESS_VALUE "${ZELQ_DEV_PORTAL}")
  zelq_loud_notice("no ZELQ_PORTAL_ADDRESS given, using the local demo portal ${ZELQ_DEV_PORTAL}")
else()
  set(ZELQ_PORTAL_ADDRESS_VALUE "${ZELQ_PORTAL_ADDRESS}")
endif()
if(NOT ZELQ_PORTAL_ADDRESS_VALUE MATCHES "\\?zelqapp=1$")
  message(FATAL_ERROR "ZELQ_PORTAL_ADDRESS must end with \"?zelqapp=1\" (got \"${ZELQ_PORTAL_ADDRESS_VALUE}\")")
endif()
if(ZELQ_PORTAL_ADDRESS_VALUE MATCHES "^https://[^/?#@ ]+(/[^?# ]*)?\\?zelqapp=1$")
  # fine everywhere
elseif(NOT ZELQ_RELEASE AND ZELQ_PORTAL_ADDRESS_VALUE MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?(/[^?# ]*)?\\?zelqapp=1$")
  # plain http is allowed for a loopback portal in development builds only
else()
  message(FATAL_ERROR "ZELQ_PORTAL_ADDRESS must be an https address without credentials, ending in \"?zelqapp=1\""
                      " (development builds may use http on a loopback host); got \"${ZELQ_PORTAL_ADDRESS_VALUE}\"")
endif()

# Update signer.
if(ZELQ_UPDATE_SIGNER STREQUAL "")
  if(ZELQ_RELEASE)
    message(FATAL_ERROR "ZELQ_UPDATE_SIGNER is required for a release build (the code-signing certificate's subject name)")
  endif()
  set(ZELQ_UPDATE_SIGNER_VALUE "${ZELQ_DEV_SIGNER}")
  zelq_loud_notice("no ZELQ_UPDATE_SIGNER given, updates must be signed by the test signer \"${ZELQ_DEV_SIGNER}\"")
else()
  set(ZELQ_UPDATE_SIGNER_VALUE "${ZELQ_UPDATE_SIGNER}")
endif()
if(ZELQ_UPDATE_SIGNER_VALUE MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "ZELQ_UPDATE_SIGNER must not hold quotes, backslashes or line breaks")
endif()

# Client package.
set(ZELQ_CLIENT_PACKAGE_FILE "")
if(ZELQ_CLIENT_PACKAGE STREQUAL "")
  if(ZELQ_RELEASE)
    message(FATAL_ERROR "ZELQ_CLIENT_PACKAGE is required for a release build: the path of amneziawg-amd64-2.0.0.msi")
  endif()
  if(WIN32)
    zelq_loud_notice("no ZELQ_CLIENT_PACKAGE given, the program carries the TEST client package (a fake AmneziaWG)")
  endif()
else()
  get_filename_component(ZELQ_CLIENT_PACKAGE_FILE "${ZELQ_CLIENT_PACKAGE}" ABSOLUTE)
  if(NOT EXISTS "${ZELQ_CLIENT_PACKAGE_FILE}" OR IS_DIRECTORY "${ZELQ_CLIENT_PACKAGE_FILE}")
    message(FATAL_ERROR "ZELQ_CLIENT_PACKAGE: no such file: ${ZELQ_CLIENT_PACKAGE_FILE}")
  endif()
  # A Windows Installer database is an OLE compound file.
  file(READ "${ZELQ_CLIENT_PACKAGE_FILE}" zelq_magic LIMIT 8 HEX)
  if(NOT zelq_magic STREQUAL "d0cf11e0a1b11ae1")
    message(FATAL_ERROR "ZELQ_CLIENT_PACKAGE is not a Windows Installer package: ${ZELQ_CLIENT_PACKAGE_FILE}")
  endif()
endif()

# Version: the project's, unless a development or test build asks for its own
# (for example a newer build to update to).
set(ZELQ_TEST_VERSION "" CACHE STRING "Development and test builds only: the version this build reports (N.N.N)")
set(ZELQ_VERSION_VALUE "${PROJECT_VERSION}")
if(NOT ZELQ_TEST_VERSION STREQUAL "")
  if(ZELQ_RELEASE)
    message(FATAL_ERROR "ZELQ_TEST_VERSION is for development and test builds only")
  endif()
  if(NOT ZELQ_TEST_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "ZELQ_TEST_VERSION must be N.N.N (got \"${ZELQ_TEST_VERSION}\")")
  endif()
  set(ZELQ_VERSION_VALUE "${ZELQ_TEST_VERSION}")
  zelq_loud_notice("this build reports the test version ${ZELQ_TEST_VERSION}")
endif()

if(ZELQ_PORTAL_ADDRESS_VALUE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "ZELQ_PORTAL_ADDRESS must not hold quotes or backslashes")
endif()
if(ZELQ_RELEASE)
  set(ZELQ_RELEASE_BOOL true)
else()
  set(ZELQ_RELEASE_BOOL false)
endif()
# Where the development build finds the test client package (built under tests/fixtures/client).
set(ZELQ_TEST_PACKAGE "${CMAKE_BINARY_DIR}/tests/fixtures/client/amneziawg-test.msi")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in" "${CMAKE_BINARY_DIR}/generated/zelq/build_settings.h" @ONLY)
