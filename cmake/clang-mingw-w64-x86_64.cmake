# Cross build for 64-bit Windows with clang and lld, against the same mingw-w64 headers, import
# libraries and static GCC runtime as the mingw-w64 toolchain file.
# Test executables are run through Wine, so ctest works from Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The newest LLVM from 19 up with the build's compilers, linker and delay-import tool, all of one
# version. Debian ships several versions side by side, and its next release may drop the one the
# last had: each keeps its tools' plain names in /usr/lib/llvm-N/bin and puts them on PATH with
# the version appended (clang-21). 19 is the oldest that the build is known to work with. The rest
# of the build takes its other LLVM tools (clang-tidy, llvm-dlltool) of this version:
# VITREON_LLVM_VERSION names it, and VITREON_LLVM_BIN is where its plain names are.
# The path of tool NAME of LLVM VERSION, in VARIABLE: NOTFOUND when the host lacks it.
function(vitreon_llvm_tool variable name version)
  find_program(found NAMES ${name}-${version} NO_CACHE)
  if(NOT found)
    find_program(found NAMES ${name} PATHS /usr/lib/llvm-${version}/bin NO_DEFAULT_PATH NO_CACHE)
  endif()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

set(llvm_versions "")
string(REPLACE ":" ";" llvm_dirs "$ENV{PATH}")
foreach(llvm_dir IN LISTS llvm_dirs ITEMS /usr/lib/llvm-*/bin)
  file(GLOB llvm_compilers "${llvm_dir}/clang++-[0-9]*" "${llvm_dir}/clang++")
  foreach(llvm_compiler IN LISTS llvm_compilers)
    if(llvm_compiler MATCHES "clang\\+\\+-([0-9]+)$|/llvm-([0-9]+)/bin/clang\\+\\+$")
      list(APPEND llvm_versions ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES llvm_versions)
list(SORT llvm_versions COMPARE NATURAL ORDER DESCENDING)
set(VITREON_LLVM_VERSION "")
foreach(llvm_version IN LISTS llvm_versions)
  if(llvm_version LESS 19)
    break()
  endif()
  vitreon_llvm_tool(llvm_clang clang ${llvm_version})
  vitreon_llvm_tool(llvm_clangxx clang++ ${llvm_version})
  vitreon_llvm_tool(llvm_lld ld.lld ${llvm_version})
  vitreon_llvm_tool(llvm_dlltool llvm-dlltool ${llvm_version})
  if(llvm_clang AND llvm_clangxx AND llvm_lld AND llvm_dlltool)
    set(VITREON_LLVM_VERSION ${llvm_version})
    break()
  endif()
endforeach()
if(NOT VITREON_LLVM_VERSION)
  set(llvm_found "of no version")
  if(llvm_versions)
    list(JOIN llvm_versions ", " llvm_found)
    set(llvm_found "of version ${llvm_found} alone")
  endif()
  message(FATAL_ERROR "The clang build needs clang, clang++, ld.lld and llvm-dlltool of one LLVM "
                      "version from 19 up, and found clang++ ${llvm_found}: install clang-19, "
                      "lld-19 and llvm-19, or those of a newer version (scripts/install-deps.sh "
                      "test does).")
endif()
set(VITREON_LLVM_BIN /usr/lib/llvm-${VITREON_LLVM_VERSION}/bin)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${llvm_clang})
set(CMAKE_CXX_COMPILER ${llvm_clangxx})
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

# Only the tests need Wine: a host without it still builds the program.
find_program(WINE_EXECUTABLE wine)
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()
