# 32-bit ARM (armhf) with Debian's cross compiler; the tests run under
# qemu-arm, with the cross sysroot as the emulator's library prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(JXQOS_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${JXQOS_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${JXQOS_ARMHF_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${JXQOS_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages such as nlohmann_json install their config files on
# the host only; GoogleTest is built from source (JXQOS_GTEST_FROM_SOURCE).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(JXQOS_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${JXQOS_QEMU_ARM} -L /usr/${JXQOS_ARMHF_TRIPLE})

# GCC notes that the ARM calling convention of some standard-library types
# changed in GCC 7.1; everything here is built by one compiler, so the note
# says nothing about this project.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
