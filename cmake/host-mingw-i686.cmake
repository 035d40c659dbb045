# Toolchain file for a 32-bit Windows host built with mingw-w64 on Linux,
# installed with the package:
#   cmake -S host -B build -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/XpmFilter/mingw-i686.cmake
# It keeps the usual cross-compiling search modes (packages, libraries and
# headers in the target's roots only) and makes the package's own prefix
# one of those roots and a prefix to search, so find_package(XpmFilter)
# finds it with nothing more. A toolchain file of your own needs the same
# two lines (CMAKE_FIND_ROOT_PATH and CMAKE_PREFIX_PATH), or
# CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The -posix compilers: the -win32 ones have no std::thread.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

get_filename_component(_xpmfilter_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${_xpmfilter_prefix}")
list(APPEND CMAKE_PREFIX_PATH "${_xpmfilter_prefix}")
unset(_xpmfilter_prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No compiler runtime DLLs beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
