# SPDX-License-Identifier: MIT
# The library and the stand-ins against musl on this machine's CPU: C through
# musl-gcc, C++ through g++ on musl's headers.
#
# musl-gcc drives the host's GCC with musl's headers, start files and libc in
# place of glibc's. There is no musl g++: the library needs of the C++
# library only its header-only parts (std::array, std::string_view,
# <cstdint>, ...), so g++ compiles it with no default include directory and
# searches, in GCC's own order, the C++ library's headers, then musl's and
# GCC's own (the directories musl-gcc searches). The library is linked by the
# C driver, so the link is musl-gcc's as well: musl's crt and libc, no
# libstdc++ (--no-undefined makes anything it would need an error).
#
# The C++ headers are configured for glibc, whose version macro one of them
# tests: musl-cxx.h, included first, says it is not glibc.
set(JXQOS_MUSL ON)

find_program(JXQOS_MUSL_GCC musl-gcc REQUIRED)
find_program(JXQOS_MUSL_GXX NAMES g++ REQUIRED)
set(CMAKE_C_COMPILER ${JXQOS_MUSL_GCC})
set(CMAKE_CXX_COMPILER ${JXQOS_MUSL_GXX})
# musl-gcc is GCC: its link-time optimisation archives through GCC's own
# archiver wrappers, which CMake does not find for a driver of that name.
find_program(JXQOS_GCC_AR gcc-ar REQUIRED)
find_program(JXQOS_GCC_RANLIB gcc-ranlib REQUIRED)
set(CMAKE_C_COMPILER_AR ${JXQOS_GCC_AR})
set(CMAKE_C_COMPILER_RANLIB ${JXQOS_GCC_RANLIB})

# The directories a compiler searches for <...>, in its order.
function(jxqos_include_search out compiler language)
  execute_process(COMMAND ${compiler} -E -Wp,-v -x ${language} /dev/null
                  ERROR_VARIABLE listing OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${compiler} does not list its include directories")
  endif()
  string(REGEX REPLACE ".*#include <\\.\\.\\.> search starts here:\n" "" listing "${listing}")
  string(REGEX REPLACE "End of search list\\..*" "" listing "${listing}")
  string(REGEX REPLACE "[ \n]+" ";" listing "${listing}")
  list(REMOVE_ITEM listing "")
  set(${out} ${listing} PARENT_SCOPE)
endfunction()

jxqos_include_search(jxqos_cxx_dirs ${JXQOS_MUSL_GXX} c++)
jxqos_include_search(jxqos_musl_dirs ${JXQOS_MUSL_GCC} c)
list(FILTER jxqos_cxx_dirs INCLUDE REGEX "/c\\+\\+/")
if(NOT jxqos_cxx_dirs OR NOT jxqos_musl_dirs)
  message(FATAL_ERROR "no C++ library headers of ${JXQOS_MUSL_GXX} or no musl headers of ${JXQOS_MUSL_GCC}")
endif()
set(jxqos_cxx_flags "-nostdinc -include ${CMAKE_CURRENT_LIST_DIR}/musl-cxx.h")
foreach(dir IN LISTS jxqos_cxx_dirs jxqos_musl_dirs)
  string(APPEND jxqos_cxx_flags " -isystem ${dir}")
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${jxqos_cxx_flags}")

# A C++ program would link glibc's libstdc++: the checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
