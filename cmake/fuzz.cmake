# Fuzz flavour: the platform-independent logic under libFuzzer with address
# and undefined-behaviour sanitizers, in its own build folder (build/fuzz).
# Debian's clang 16 with its libc++: the C++ library that clang 16 can use for
# std::expected (libstdc++ 12 offers it only to compilers with newer concepts).
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
set(ZELQ_FUZZ ON CACHE BOOL "Build the fuzz targets instead of the unit tests" FORCE)
