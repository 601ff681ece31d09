# Links a target to system DLLs that are loaded on first use instead of at start-up.
#
# Windows looks for a DLL that is not on its KnownDLLs list in the exe's own folder before
# System32, and it loads an exe's ordinary imports before any of the exe's code runs. Delay-loading
# those DLLs lets the program restrict the search to System32 first, so that a file planted beside
# the exe is never loaded.
#
# The import libraries are made from mingw-w64's own: the names they export go into a .def, and
# the delay-import library is made from that. GNU ld cannot delay-load by itself, so dlltool makes
# a library of delay-import stubs for it. lld delay-loads by itself (--delayload), but only from
# short-format import libraries, which llvm-dlltool makes; GNU dlltool's stubs would place their
# slots in lld's read-only import table, where the first call's binding faults. Microsoft's linker
# delay-loads by itself from the platform's own import libraries.

function(target_delay_load_system_dlls target)
  if(MSVC)
    foreach(name IN LISTS ARGN)
      target_link_libraries(${target} INTERFACE ${name})
      target_link_options(${target} INTERFACE /DELAYLOAD:${name}.dll)
    endforeach()
    target_link_libraries(${target} INTERFACE delayimp)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(linker lld)
    find_program(DELAYLOAD_DLLTOOL NAMES llvm-dlltool-${VITREON_LLVM_VERSION} llvm-dlltool
                 HINTS ${VITREON_LLVM_BIN} REQUIRED)
  else()
    set(linker gnu)
    find_program(DELAYLOAD_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  endif()
  set(dir "${CMAKE_BINARY_DIR}/delayload")
  file(MAKE_DIRECTORY "${dir}")
  foreach(name IN LISTS ARGN)
    find_library(DELAYLOAD_${name}_IMPORT_LIBRARY NAMES ${name} REQUIRED)
    execute_process(COMMAND ${CMAKE_NM} "${DELAYLOAD_${name}_IMPORT_LIBRARY}"
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^[ \t]I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(SORT imports)
    list(JOIN imports "\n" exports)
    # Written and made again only when the exports change: a library rewritten at every configure
    # would relink every executable, and every command configures.
    set(def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    set(written "")
    if(EXISTS "${dir}/${name}.def")
      file(READ "${dir}/${name}.def" written)
    endif()
    if(NOT "${written}" STREQUAL "${def}")
      file(WRITE "${dir}/${name}.def" "${def}")
    endif()

    set(library "${dir}/lib${name}_delay.a")
    if(linker STREQUAL "lld")
      target_link_options(${target} INTERFACE "LINKER:--delayload=${name}.dll")
      set(make_library ${DELAYLOAD_DLLTOOL} -m i386:x86-64 -d "${dir}/${name}.def"
                       -D ${name}.dll -l "${library}")
    else()
      # Relative names: dlltool names the stubs' symbols after the library's path.
      set(make_library ${DELAYLOAD_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll
                       --output-delaylib lib${name}_delay.a)
    endif()
    if(NOT EXISTS "${library}" OR "${dir}/${name}.def" IS_NEWER_THAN "${library}")
      # GNU dlltool leaves two empty temporary files behind at each run: they go into a folder of
      # the build's own, removed after it, and never into the caller's temporary folder.
      set(scratch "${dir}/tmp")
      file(REMOVE_RECURSE "${scratch}")
      file(MAKE_DIRECTORY "${scratch}")
      execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${scratch} TMP=${scratch}
                              TEMP=${scratch} ${make_library}
                      WORKING_DIRECTORY "${dir}" RESULT_VARIABLE status)
      file(REMOVE_RECURSE "${scratch}")
      if(NOT status EQUAL 0)
        # A library left half made would be taken as made at the next configure.
        file(REMOVE "${library}")
        message(FATAL_ERROR "${DELAYLOAD_DLLTOOL} could not make ${library} (${status})")
      endif()
    endif()
    target_link_libraries(${target} INTERFACE "${library}")
  endforeach()
  if(linker STREQUAL "gnu")
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/app/delay_load_gnu.cpp")
    target_link_options(${target} INTERFACE "LINKER:--wrap=__delayLoadHelper2")
  endif()
endfunction()
