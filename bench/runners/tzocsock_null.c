/* SPDX-License-Identifier: MIT */
/* The platform utility library with a command runner that starts nothing and
 * reports success, so that only the library's own work is left to count. */
#define system_no_sh spawn_system_no_sh
#include "tzocsock/tzocsock.c"
#undef system_no_sh

__attribute__((visibility("default"))) int system_no_sh(const char *cmdline);
__attribute__((visibility("default"))) const char *bench_runner_kind(void);

int system_no_sh(const char *cmdline)
{
    (void)cmdline;
    return 0;
}

const char *bench_runner_kind(void) { return "none"; }
