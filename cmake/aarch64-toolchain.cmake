# SPDX-License-Identifier: MIT
# 64-bit ARM (arm64) with Debian's cross compiler; tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(JXQOS_CROSS_TRIPLE aarch64-linux-gnu)
set(JXQOS_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/JxqosCrossToolchain.cmake)
