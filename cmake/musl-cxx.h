/* SPDX-License-Identifier: MIT */
/* Included first in every C++ file of a musl build (musl-toolchain.cmake).
 * The C++ library's headers were configured for glibc and test its version
 * with __GLIBC_PREREQ, which musl does not define: for musl it is no glibc of
 * any version. */
#ifndef JXQOS_MUSL_CXX_H
#define JXQOS_MUSL_CXX_H
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
#endif
