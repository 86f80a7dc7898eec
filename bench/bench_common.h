/* SPDX-License-Identifier: MIT */
/* Shared by the bench drivers: the measured profiles, a clock, medians and a
 * bare spawn of a program. */
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <errno.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include "jxqos/jxqos.h"
#include "jxqos_revisions.h"

extern char **environ;

/* Revision group C is a list; its first number picks the table. */
#define BENCH_FIRST_(first, ...) first
#define BENCH_FIRST(...) BENCH_FIRST_(__VA_ARGS__)
#define BENCH_REV_C_FIRST BENCH_FIRST(JXQOS_REV_C)

/* One jxqos_setup call as the management process makes it for a line, with
 * the queue lists and guest prefixes it fills beforehand. */
struct bench_profile {
    const char *name;
    const char *what;
    int revision;       /* HULENV_HWREVISION, 0 for none */
    const char *engine; /* JXCONF_QOS_ENGINE, NULL for none */
    uint32_t line_type, egress_variant, ingress_variant;
    const char *egress_dev, *hw_dev, *ingress_dev;
    uint32_t egress_rate;
    int32_t egress_overhead;
    uint32_t ingress_rate;
    int32_t ingress_overhead;
    int wan_queues; /* entries in the WAN queue list */
    int guest;      /* guest prefixes and an ingress default share */
};

static const struct bench_profile bench_profiles[] = {
    {"nss-prio-red", "rev_b line 2: egress cake + nsstbl/nssprio with 16 RED/FIFO queues",
     JXQOS_REV_B, NULL, 2, 1, 0, "wan0", "nss0", NULL, 100000, 18, 0, 0, 16, 0},
    {"ppe-lan", "rev_c line 10: ppetbl/ppeprio FIFO tree + 8 LAN priority filters",
     BENCH_REV_C_FIRST, NULL, 10, 1, 0, "wan0", "ppe0", NULL, 100000, 18, 0, 0, 0, 0},
    {"ingress-split", "generic line 2: ingress htb split, 2 cakes, guest filter v4+v6, tafilter", 0,
     NULL, 2, 0, 3, NULL, NULL, "ifb0", 0, 0, 50000, 18, 0, 1},
};
enum { BENCH_PROFILE_COUNT = sizeof bench_profiles / sizeof bench_profiles[0] };

static inline const struct bench_profile *bench_find_profile(const char *name)
{
    for (int i = 0; i < BENCH_PROFILE_COUNT; i++) {
        if (strcmp(bench_profiles[i].name, name) == 0)
            return &bench_profiles[i];
    }
    return NULL;
}

/* Puts the process into the state the profile's setup reads: platform
 * answers, queue lists, guest prefixes. */
static inline void bench_prepare(const struct bench_profile *p)
{
    char rev[16];
    if (p->revision != 0) {
        snprintf(rev, sizeof rev, "%d", p->revision);
        setenv("HULENV_HWREVISION", rev, 1);
    } else {
        unsetenv("HULENV_HWREVISION");
    }
    if (p->engine != NULL)
        setenv("JXCONF_QOS_ENGINE", p->engine, 1);
    else
        unsetenv("JXCONF_QOS_ENGINE");

    jxqos_wanqueues_flush();
    jxqos_ingqueues_flush();
    for (int i = 1; i <= p->wan_queues; i++) {
        /* ids 101..110 (hex), every fourth a FIFO, the first the default */
        if (jxqos_wanqueues_add(0x100u + (uint32_t)i, (uint32_t)i, 10, i % 4 != 0, i == 1) != 0) {
            fprintf(stderr, "jxqos_wanqueues_add failed\n");
            exit(2);
        }
    }
    if (p->guest) {
        if (jxqos_ingqueues_add(1, 1, 60, 0, 1) != 0) {
            fprintf(stderr, "jxqos_ingqueues_add failed\n");
            exit(2);
        }
        jxqos_set_guestnet_info("192.168.200.0/24", "2001:db8:200::/64");
    } else {
        jxqos_set_guestnet_info(NULL, NULL);
    }
}

static inline int bench_setup(const struct bench_profile *p)
{
    return jxqos_setup(p->line_type, p->egress_variant, p->ingress_variant, p->egress_dev,
                       p->hw_dev, p->ingress_dev, p->egress_rate, p->egress_overhead,
                       p->ingress_rate, p->ingress_overhead);
}

static inline int bench_flush(const struct bench_profile *p)
{
    return jxqos_flush(p->line_type, p->egress_variant, p->ingress_variant, p->egress_dev,
                       p->hw_dev, p->ingress_dev);
}

static inline double bench_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static inline int bench_cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Median of n values; sorts them in place. */
static inline double bench_median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, bench_cmp_double);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* posix_spawn of argv[0] (a path) and wait: the floor of one tc run. */
static inline int bench_spawn_wait(char *const argv[])
{
    pid_t pid;
    if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ) != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

#endif
