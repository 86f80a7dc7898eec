# SPDX-License-Identifier: MIT
# 32-bit big-endian MIPS with Debian's cross compiler; tests under qemu-mips.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(JXQOS_CROSS_TRIPLE mips-linux-gnu)
set(JXQOS_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/JxqosCrossToolchain.cmake)
