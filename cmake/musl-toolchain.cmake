# SPDX-License-Identifier: MIT
# The library and the stand-ins against Debian's musl on this machine's CPU
# (x86-64): C through musl-gcc, C++ through g++ on musl's headers
# (JxqosMuslToolchain.cmake).
find_program(JXQOS_MUSL_CC musl-gcc REQUIRED)
find_program(JXQOS_MUSL_CXX g++ REQUIRED)
set(JXQOS_MUSL_C_FLAGS "")
set(JXQOS_MUSL_GCC_PREFIX "")
include(${CMAKE_CURRENT_LIST_DIR}/JxqosMuslToolchain.cmake)
