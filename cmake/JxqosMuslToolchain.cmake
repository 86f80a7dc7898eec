# SPDX-License-Identifier: MIT
# What the musl toolchain files share. The C driver (JXQOS_MUSL_CC with
# JXQOS_MUSL_C_FLAGS) is GCC made to use musl's headers, start files and
# libc in place of glibc's, through a specs file. There is no musl g++: the
# library needs of the C++ library only its header-only parts (std::array,
# std::string_view, <cstdint>, ...), so JXQOS_MUSL_CXX compiles it with no
# default include directory and searches, in GCC's own order, the C++
# library's headers, then the directories the C driver searches (musl's and
# GCC's own). The library is linked by the C driver, so the link is musl's:
# its crt and libc, no libstdc++ (--no-undefined makes anything it would
# need an error).
#
# The C++ headers are configured for glibc, whose version macro one of them
# tests: musl-cxx.h, included first, says it is not glibc.
set(JXQOS_MUSL ON)
set(CMAKE_C_COMPILER ${JXQOS_MUSL_CC})
set(CMAKE_CXX_COMPILER ${JXQOS_MUSL_CXX})
set(CMAKE_C_FLAGS_INIT "${JXQOS_MUSL_C_FLAGS}")

# The directories a compiler searches for <...>, in its order.
function(jxqos_include_search out language)
  execute_process(COMMAND ${ARGN} -E -Wp,-v -x ${language} /dev/null
                  ERROR_VARIABLE listing OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} does not list its include directories")
  endif()
  string(REGEX REPLACE ".*#include <\\.\\.\\.> search starts here:\n" "" listing "${listing}")
  string(REGEX REPLACE "End of search list\\..*" "" listing "${listing}")
  string(REGEX REPLACE "[ \n]+" ";" listing "${listing}")
  list(REMOVE_ITEM listing "")
  set(${out} ${listing} PARENT_SCOPE)
endfunction()

separate_arguments(jxqos_musl_c_flags UNIX_COMMAND "${JXQOS_MUSL_C_FLAGS}")
jxqos_include_search(jxqos_cxx_dirs c++ ${JXQOS_MUSL_CXX})
jxqos_include_search(jxqos_musl_dirs c ${JXQOS_MUSL_CC} ${jxqos_musl_c_flags})
list(FILTER jxqos_cxx_dirs INCLUDE REGEX "/c\\+\\+/")
if(NOT jxqos_cxx_dirs OR NOT jxqos_musl_dirs)
  message(FATAL_ERROR "no C++ library headers of ${JXQOS_MUSL_CXX} or no musl headers of ${JXQOS_MUSL_CC}")
endif()
set(jxqos_cxx_flags "-nostdinc -include ${CMAKE_CURRENT_LIST_DIR}/musl-cxx.h")
foreach(dir IN LISTS jxqos_cxx_dirs jxqos_musl_dirs)
  string(APPEND jxqos_cxx_flags " -isystem ${dir}")
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${jxqos_cxx_flags}")

# GCC's link-time optimisation archives through GCC's own archiver
# wrappers, which CMake does not find for a driver named otherwise.
find_program(JXQOS_GCC_AR NAMES ${JXQOS_MUSL_GCC_PREFIX}gcc-ar REQUIRED)
find_program(JXQOS_GCC_RANLIB NAMES ${JXQOS_MUSL_GCC_PREFIX}gcc-ranlib REQUIRED)
set(CMAKE_C_COMPILER_AR ${JXQOS_GCC_AR})
set(CMAKE_C_COMPILER_RANLIB ${JXQOS_GCC_RANLIB})

# A C++ program would link glibc's libstdc++: the checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
