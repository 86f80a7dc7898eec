# SPDX-License-Identifier: MIT
# Warning sets: every target gets the base set, the shipped code (library,
# stand-ins, jxqosctl) the strict one. Each compiler gets only the options it
# knows, so a compiler that lacks one is not stopped by it.
#
# Warnings as errors is a developer setting: the presets and CI turn it on, a
# plain configure (a firmware or distribution build, perhaps with a newer
# compiler that warns about more) leaves it off.
option(JXQOS_WERROR "Treat compiler warnings as errors (on in the presets and CI)" OFF)

include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)

# Keeps the options of a list that the compiler of a language accepts.
# A warning option is tested in its positive form (-Wfoo for -Wno-foo), since
# GCC accepts any -Wno- option silently.
function(jxqos_supported_flags out lang)
  set(kept "")
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "JXQOS_HAS_${lang}${flag}" var)
    string(REGEX REPLACE "^-Wno-" "-W" probe "${flag}")
    set(CMAKE_REQUIRED_QUIET ON)
    if(lang STREQUAL "C")
      check_c_compiler_flag("-Werror ${probe}" ${var})
    else()
      check_cxx_compiler_flag("-Werror ${probe}" ${var})
    endif()
    if(${var})
      list(APPEND kept ${flag})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

set(jxqos_base -Wall -Wextra -Wformat=2)
set(jxqos_strict
    -Wshadow -Wconversion -Wsign-conversion -Wcast-qual -Wundef -Wnull-dereference
    -Wdouble-promotion -Wmissing-declarations -Wvla)
set(jxqos_strict_cxx -Wold-style-cast -Wnon-virtual-dtor -Wuseless-cast)

jxqos_supported_flags(JXQOS_BASE_C_WARNINGS C ${jxqos_base})
jxqos_supported_flags(JXQOS_BASE_CXX_WARNINGS CXX ${jxqos_base})
jxqos_supported_flags(JXQOS_STRICT_C_WARNINGS C ${jxqos_strict})
jxqos_supported_flags(JXQOS_STRICT_CXX_WARNINGS CXX ${jxqos_strict} ${jxqos_strict_cxx})
if(JXQOS_WERROR)
  list(APPEND JXQOS_BASE_C_WARNINGS -Werror)
  list(APPEND JXQOS_BASE_CXX_WARNINGS -Werror)
endif()

# For a link line (LTO runs late passes there): what both languages accept.
set(JXQOS_STRICT_WARNINGS ${JXQOS_BASE_C_WARNINGS} ${JXQOS_STRICT_C_WARNINGS})

function(jxqos_strict_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C>:${JXQOS_BASE_C_WARNINGS} ${JXQOS_STRICT_C_WARNINGS}>
    $<$<COMPILE_LANGUAGE:CXX>:${JXQOS_BASE_CXX_WARNINGS} ${JXQOS_STRICT_CXX_WARNINGS}>)
endfunction()

function(jxqos_base_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C>:${JXQOS_BASE_C_WARNINGS}>
    $<$<COMPILE_LANGUAGE:CXX>:${JXQOS_BASE_CXX_WARNINGS}>)
endfunction()
