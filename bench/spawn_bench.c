/* SPDX-License-Identifier: MIT */
/* Cost of jxqos_setup beyond the tc processes it starts.
 *
 *   spawn_bench floor PROFILE   N setups against N * k bare posix_spawn + wait of
 *                               the same program, k = tc runs per setup
 *   spawn_bench size PROFILE    setups from a caller holding 10 MiB against setups
 *                               from one holding 1 GiB of touched memory
 *
 * The tc on PATH is a program that exits 0 (BENCH_TC_EXIT0 names it for the
 * bare spawns); BENCH_TC_RECORD names a tc that counts its runs. Both sides of
 * a figure are measured in alternating rounds in one process, and the median
 * of the rounds is printed as one "key=value" line. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_common.h"

enum { MAX_ROUNDS = 64, MIB = 1024 * 1024 };

static int rounds = 9;
static double target_s = 0.25; /* time of one side of one round */

static void die(const char *what)
{
    perror(what);
    exit(2);
}

static const char *env_or_die(const char *name)
{
    const char *value = getenv(name);
    if (value == NULL || *value == '\0') {
        fprintf(stderr, "spawn_bench: %s is not set\n", name);
        exit(2);
    }
    return value;
}

/* PATH with dir first, so that system_no_sh finds that dir's tc. */
static void path_first(const char *dir)
{
    static char path[4096];
    snprintf(path, sizeof path, "%s:/usr/sbin:/usr/bin:/sbin:/bin", dir);
    setenv("PATH", path, 1);
}

static char *dir_of(const char *file)
{
    char *copy = strdup(file);
    char *slash = strrchr(copy, '/');
    if (slash == NULL)
        die("tc path is not absolute");
    *slash = '\0';
    return copy;
}

static void run_setups(const struct bench_profile *p, long n)
{
    for (long i = 0; i < n; i++) {
        if (bench_setup(p) != 0) {
            fprintf(stderr, "jxqos_setup of %s failed\n", p->name);
            exit(2);
        }
    }
}

static double time_setups(const struct bench_profile *p, long n)
{
    double t0 = bench_now();
    run_setups(p, n);
    return bench_now() - t0;
}

static double time_spawns(char *const argv[], long n)
{
    double t0 = bench_now();
    for (long i = 0; i < n; i++) {
        if (bench_spawn_wait(argv) != 0) {
            fprintf(stderr, "bare spawn of %s failed\n", argv[0]);
            exit(2);
        }
    }
    return bench_now() - t0;
}

/* Setups per round so that one side of a round takes about target_s. */
static long calibrate(const struct bench_profile *p)
{
    double t = time_setups(p, 5) / 5;
    long n = (long)(target_s / t);
    return n < 10 ? 10 : n > 20000 ? 20000 : n;
}

/* tc runs per setup, counted by the recording tc. */
static long tc_runs_per_setup(const struct bench_profile *p, const char *record_tc)
{
    char log[] = "/tmp/spawn_bench_tc.XXXXXX";
    int fd = mkstemp(log);
    if (fd < 0)
        die("mkstemp");
    close(fd);
    setenv("BENCH_TC_LOG", log, 1);
    char *dir = dir_of(record_tc);
    path_first(dir);
    free(dir);
    run_setups(p, 1);
    FILE *f = fopen(log, "r");
    if (f == NULL)
        die(log);
    long lines = 0;
    for (int c; (c = fgetc(f)) != EOF;)
        lines += c == '\n';
    fclose(f);
    unlink(log);
    unsetenv("BENCH_TC_LOG");
    return lines;
}

static const char *runner_kind(void)
{
    const char *(*kind)(void) = (const char *(*)(void))dlsym(RTLD_DEFAULT, "bench_runner_kind");
    return kind != NULL ? kind() : "posix_spawnp";
}

static void floor_bench(const struct bench_profile *p)
{
    const char *exit0 = env_or_die("BENCH_TC_EXIT0");
    long k = tc_runs_per_setup(p, env_or_die("BENCH_TC_RECORD"));
    if (k <= 0) {
        fprintf(stderr, "%s starts no tc\n", p->name);
        exit(2);
    }
    char *dir = dir_of(exit0);
    path_first(dir);
    free(dir);
    char *argv[] = {(char *)exit0, (char *)"-batch", (char *)"/var/tc-bench.setup", NULL};

    run_setups(p, 20);
    long n = calibrate(p);
    /* Setup and its k bare spawns alternate call by call, so that the drift
     * of a noisy machine falls on both sides alike. */
    double lib[MAX_ROUNDS], bare[MAX_ROUNDS], ratio[MAX_ROUNDS];
    for (int r = 0; r < rounds; r++) {
        lib[r] = bare[r] = 0;
        for (long i = 0; i < n; i++) {
            if ((i + r) % 2 == 0) {
                lib[r] += time_setups(p, 1);
                bare[r] += time_spawns(argv, k);
            } else {
                bare[r] += time_spawns(argv, k);
                lib[r] += time_setups(p, 1);
            }
        }
        ratio[r] = lib[r] / bare[r];
        lib[r] /= (double)n;
        bare[r] /= (double)n;
    }
    const double median_ratio = bench_median(ratio, rounds); /* sorts */
    printf(
        "floor profile=%s runner=%s tc_per_setup=%ld setups_per_round=%ld rounds=%d "
        "lib_us=%.1f floor_us=%.1f ratio=%.3f ratio_range=%.3f-%.3f\n",
        p->name, runner_kind(), k, n, rounds, bench_median(lib, rounds) * 1e6,
        bench_median(bare, rounds) * 1e6, median_ratio, ratio[0], ratio[rounds - 1]);
}

/* Anonymous memory written page by page, in small pages as on the router. */
static void *hold(size_t bytes)
{
    void *mem = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        die("mmap");
    madvise(mem, bytes, MADV_NOHUGEPAGE);
    memset(mem, 0x5a, bytes);
    return mem;
}

/* The two callers are two processes that hand a token back and forth, one
 * setup per turn, so that both see the same state of the machine. The big
 * one keeps the figures and ends each round after about 2 * target_s. */
struct turn {
    int go;
    double seconds; /* the small caller's last setup */
};

static void send_turn(int fd, struct turn t)
{
    if (write(fd, &t, sizeof t) != (ssize_t)sizeof t)
        die("write");
}

static struct turn recv_turn(int fd)
{
    struct turn t;
    if (read(fd, &t, sizeof t) != (ssize_t)sizeof t)
        die("read");
    return t;
}

static void size_bench(const struct bench_profile *p, long small_mib, long big_mib)
{
    char *dir = dir_of(env_or_die("BENCH_TC_EXIT0"));
    path_first(dir);
    free(dir);
    int to_small[2], to_big[2];
    if (pipe(to_small) != 0 || pipe(to_big) != 0)
        die("pipe");
    fflush(stdout);

    pid_t small = fork();
    if (small < 0)
        die("fork");
    if (small == 0) {
        hold((size_t)small_mib * MIB);
        run_setups(p, 20);
        send_turn(to_big[1], (struct turn){1, 0});
        for (struct turn t; (t = recv_turn(to_small[0])).go;)
            send_turn(to_big[1], (struct turn){1, time_setups(p, 1)});
        _exit(0);
    }

    hold((size_t)big_mib * MIB);
    recv_turn(to_big[0]); /* the small caller is warm */
    run_setups(p, 20);
    double t_small[MAX_ROUNDS], t_big[MAX_ROUNDS], ratio[MAX_ROUNDS];
    long total = 0;
    for (int r = 0; r < rounds; r++) {
        double sum_small = 0, sum_big = 0, start = bench_now();
        long count = 0;
        do {
            if (count % 2 == 0) {
                send_turn(to_small[1], (struct turn){1, 0});
                sum_small += recv_turn(to_big[0]).seconds;
                sum_big += time_setups(p, 1);
            } else {
                sum_big += time_setups(p, 1);
                send_turn(to_small[1], (struct turn){1, 0});
                sum_small += recv_turn(to_big[0]).seconds;
            }
            count++;
        } while (count < 5 || (bench_now() - start < 2 * target_s && count < 20000));
        t_small[r] = sum_small / (double)count;
        t_big[r] = sum_big / (double)count;
        ratio[r] = t_big[r] / t_small[r];
        total += count;
    }
    send_turn(to_small[1], (struct turn){0, 0});
    waitpid(small, NULL, 0);
    const double median_ratio = bench_median(ratio, rounds); /* sorts */
    printf(
        "size profile=%s runner=%s small_mib=%ld big_mib=%ld setups_per_caller=%ld rounds=%d "
        "small_us=%.1f big_us=%.1f ratio=%.3f ratio_range=%.3f-%.3f\n",
        p->name, runner_kind(), small_mib, big_mib, total, rounds,
        bench_median(t_small, rounds) * 1e6, bench_median(t_big, rounds) * 1e6, median_ratio,
        ratio[0], ratio[rounds - 1]);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: spawn_bench floor|size PROFILE\n");
        return 2;
    }
    const struct bench_profile *p = bench_find_profile(argv[2]);
    if (p == NULL) {
        fprintf(stderr, "spawn_bench: no profile %s\n", argv[2]);
        return 2;
    }
    if (getenv("BENCH_ROUNDS") != NULL)
        rounds = atoi(getenv("BENCH_ROUNDS"));
    if (rounds < 1 || rounds > MAX_ROUNDS)
        rounds = 9;
    if (getenv("BENCH_ROUND_MS") != NULL)
        target_s = atof(getenv("BENCH_ROUND_MS")) / 1000;
    bench_prepare(p);
    if (strcmp(argv[1], "floor") == 0)
        floor_bench(p);
    else if (strcmp(argv[1], "size") == 0)
        size_bench(p, 10, 1024);
    else
        return 2;
    return 0;
}
