# SPDX-License-Identifier: MIT
# The library and the stand-ins against musl for 32-bit ARM: Debian's armhf
# cross compiler with the specs file of Debian's musl-dev:armhf, made for a
# sysroot JXQOS_MUSL_SYSROOT that holds musl:armhf and musl-dev:armhf
# unpacked (tests/musl/armhf-sysroot makes one); programs run under
# qemu-arm with that sysroot as their root (JxqosMuslToolchain.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(JXQOS_MUSL_SYSROOT "" CACHE PATH "musl:armhf and musl-dev:armhf unpacked (tests/musl/armhf-sysroot)")
# The compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES JXQOS_MUSL_SYSROOT)
set(jxqos_specs ${JXQOS_MUSL_SYSROOT}/jxqos-musl-gcc.specs)
if(NOT EXISTS ${jxqos_specs})
  message(FATAL_ERROR "JXQOS_MUSL_SYSROOT (${JXQOS_MUSL_SYSROOT}) holds no jxqos-musl-gcc.specs: "
                      "make it with tests/musl/armhf-sysroot DIR")
endif()
find_program(JXQOS_MUSL_CC arm-linux-gnueabihf-gcc REQUIRED)
find_program(JXQOS_MUSL_CXX arm-linux-gnueabihf-g++ REQUIRED)
set(JXQOS_MUSL_C_FLAGS "-specs=${jxqos_specs}")
set(JXQOS_MUSL_GCC_PREFIX arm-linux-gnueabihf-)
include(${CMAKE_CURRENT_LIST_DIR}/JxqosMuslToolchain.cmake)
# GCC notes that the ARM calling convention of some standard-library types
# changed in GCC 7.1; everything here is built by one compiler.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")

find_program(JXQOS_CROSS_EMULATOR qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${JXQOS_CROSS_EMULATOR} -L ${JXQOS_MUSL_SYSROOT})
