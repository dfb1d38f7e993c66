# What the program costs to ship and to start: release code is built for size,
# and test builds keep their debug information beside the program, not in it.

# -Os and section garbage collection: the code that no path reaches is not
# linked. GCC 12's link-time optimisation is left off: it crashes on <expected>.
# No exception tables: the program catches no C++ exception, so one from the
# standard library ends it either way (cmake/terminate.cpp); Windows' own
# unwind data stays.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG -fno-exceptions")
add_compile_options($<$<CONFIG:Release>:-ffunction-sections> $<$<CONFIG:Release>:-fdata-sections>)
add_link_options($<$<CONFIG:Release>:-Wl,--gc-sections>)

find_program(ZELQ_OBJCOPY NAMES x86_64-w64-mingw32-objcopy objcopy REQUIRED)

# For a program: a release build ends on a C++ exception through
# cmake/terminate.cpp instead of libstdc++'s handlers (no demangler, no
# exception classes); a build with debug information keeps it in PROGRAM.debug
# beside the program, because the loader maps every section of the file, debug
# ones included, and they would weigh on start-up and memory.
function(zelq_lean_program target)
  target_sources(${target} PRIVATE $<$<CONFIG:Release>:${PROJECT_SOURCE_DIR}/cmake/terminate.cpp>)
  if(CMAKE_BUILD_TYPE MATCHES "Deb")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${ZELQ_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.debug"
      COMMAND "${ZELQ_OBJCOPY}" --strip-debug "--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug"
              "$<TARGET_FILE:${target}>"
      WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
      VERBATIM)
  endif()
endfunction()
