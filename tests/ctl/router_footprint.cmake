# SPDX-License-Identifier: MIT
# Fails when the router's jxqosctl, stripped, is larger than its CPU's bound,
# or needs at run time anything but the C library (and its loader), libjxqos
# and the platform libraries: a router image has no C++ runtime to lend it.
#
# The router's bound is 300,000 bytes; on 32-bit ARM, the routers' own CPU,
# it is the size the tool had when its commands were last cut down for it,
# so that nothing grows it unnoticed. The same code is larger on 64-bit ARM
# and on MIPS than on Thumb-2, and those builds do not meet it yet: their
# bound is their size today (bench/README.md, "The router build of
# jxqosctl"), so that they cannot grow unnoticed while they are cut down.
set(SIZE_MAX_BYTES 300000)
set(grown arm 241388 aarch64 410000 mipsel 500000 mips 500000)
list(FIND grown "${CPU}" at)
if(NOT at EQUAL -1)
  math(EXPR at "${at} + 1")
  list(GET grown ${at} SIZE_MAX_BYTES)
endif()

execute_process(COMMAND ${STRIP} -o ${STRIPPED} ${TOOL} RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "${STRIP} could not strip ${TOOL}")
endif()
file(SIZE ${STRIPPED} bytes)
message(STATUS "stripped jxqosctl: ${bytes} bytes (at most ${SIZE_MAX_BYTES})")
if(bytes GREATER SIZE_MAX_BYTES)
  message(FATAL_ERROR "the router's jxqosctl is ${bytes} bytes stripped, beyond ${SIZE_MAX_BYTES}")
endif()

execute_process(COMMAND ${READELF} -d ${TOOL} OUTPUT_VARIABLE dynamic RESULT_VARIABLE read)
if(NOT read EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${TOOL}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
if(NOT entries)
  message(FATAL_ERROR "no NEEDED entry in ${TOOL}: not the dynamic program expected")
endif()
# The loader is ld-linux-<cpu>.so.N, on MIPS ld.so.1.
set(allowed "^(libc\\.so\\.6|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|ld\\.so\\.1|libjxqos\\.so\\.1|libtzocsock\\.so|libhulenv\\.so|libjxconf\\.so)$")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  message(STATUS "needs ${library}")
  if(NOT library MATCHES "${allowed}")
    message(FATAL_ERROR "the router's jxqosctl needs ${library} at run time")
  endif()
endforeach()
