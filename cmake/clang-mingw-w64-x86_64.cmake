# Cross build for 64-bit Windows with Debian's clang 19 and lld 19, against the same mingw-w64
# headers, import libraries and static GCC runtime as the mingw-w64 toolchain file.
# Test executables are run through Wine, so ctest works from Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

# Linked by lld, not by mingw-w64's GNU ld, which clang's driver would otherwise call. The
# posix-threads libstdc++ calls winpthread, which GCC's driver puts on a static link by itself
# and clang's does not; lld resolves it from any place on the line.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -lwinpthread")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(WINE_EXECUTABLE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
