# SPDX-License-Identifier: MIT
# 32-bit ARM (armhf) with Debian's cross compiler; tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(JXQOS_CROSS_TRIPLE arm-linux-gnueabihf)
set(JXQOS_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/JxqosCrossToolchain.cmake)

# GCC notes that the ARM calling convention of some standard-library types
# changed in GCC 7.1; everything here is built by one compiler, so the note
# says nothing about this project.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
