# SPDX-License-Identifier: MIT
# What every router CPU's toolchain file shares: Debian's cross compiler of
# the triple JXQOS_CROSS_TRIPLE, its sysroot /usr/<triple>, and, where it is
# installed, the qemu-user emulator JXQOS_CROSS_QEMU that runs the target's
# tests. A firmware build has no emulator and builds no tests; a build with
# tests and without the emulator is refused by tests/CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${JXQOS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${JXQOS_CROSS_TRIPLE}-g++)

# A firmware build points this at its own sysroot (the staging tree with the
# maker's libraries); the default is Debian's cross sysroot.
set(JXQOS_CROSS_SYSROOT /usr/${JXQOS_CROSS_TRIPLE} CACHE PATH "Root of the target's libraries and headers")
set(CMAKE_FIND_ROOT_PATH ${JXQOS_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages such as nlohmann_json install their config files on
# the host only; GoogleTest is built from source (JXQOS_GTEST_FROM_SOURCE).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(JXQOS_CROSS_EMULATOR ${JXQOS_CROSS_QEMU})
if(JXQOS_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JXQOS_CROSS_EMULATOR} -L ${JXQOS_CROSS_SYSROOT})
endif()
