/* SPDX-License-Identifier: MIT */
/* The library's own work in a setup: run under callgrind with the null
 * command runner, which starts no tc. Only measured_setups() is collected
 * (--toggle-collect), after a warm-up setup has taken the first-call costs. */
#define _GNU_SOURCE
#include <dlfcn.h>

#include "bench_common.h"

__attribute__((noinline)) void measured_setups(const struct bench_profile *p, int n);

void measured_setups(const struct bench_profile *p, int n)
{
    for (int i = 0; i < n; i++) {
        if (bench_setup(p) != 0)
            exit(2);
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: work_bench PROFILE SETUPS\n");
        return 2;
    }
    const struct bench_profile *p = bench_find_profile(argv[1]);
    int n = atoi(argv[2]);
    if (p == NULL || n < 1)
        return 2;
    const char *(*kind)(void) = (const char *(*)(void))dlsym(RTLD_DEFAULT, "bench_runner_kind");
    if (kind == NULL || strcmp(kind(), "none") != 0) {
        fprintf(stderr, "work_bench: the null command runner is not loaded\n");
        return 2;
    }
    bench_prepare(p);
    if (bench_setup(p) != 0)
        return 2;
    double t0 = bench_now();
    measured_setups(p, n);
    /* meaningful only outside callgrind */
    printf("work profile=%s setups=%d native_us=%.1f\n", p->name, n, (bench_now() - t0) / n * 1e6);
    return 0;
}
