# SPDX-License-Identifier: MIT
# 32-bit little-endian MIPS with Debian's cross compiler; tests under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(JXQOS_CROSS_TRIPLE mipsel-linux-gnu)
set(JXQOS_CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/JxqosCrossToolchain.cmake)
