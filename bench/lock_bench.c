/* SPDX-License-Identifier: MIT */
/* How often a caller loses its wait for a device's lock behind another
 * process's back-to-back holds, on a loaded machine.
 *
 *   lock_bench ROUNDS SPINNERS
 *
 * One process sets eth0 up again and again (a cake and its tafilter: two tc
 * runs of LOCK_BENCH_TC_MS milliseconds each, default 10, in one hold);
 * SPINNERS processes keep CPUs busy; this process then makes ROUNDS setups
 * of eth0 itself and counts those that waited out the library's bound of
 * 5 s (logged with -16), and the longest wait of the others. The tc on PATH
 * is this program under the name tc, which sleeps and exits 0. Run with a
 * private tmpfs on /var, as bench/run does. Prints one "key=value" line. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench_common.h"

static int setup_eth0(void) { return jxqos_setup(5, 1, 0, "eth0", NULL, NULL, 1000, 0, 0, 0); }

static pid_t start(void (*body)(void))
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

static void spin(void)
{
    for (;;)
        __asm__ volatile("" ::: "memory");
}

static void hold_again_and_again(void)
{
    for (;;)
        setup_eth0();
}

/* The processes runnable at this moment, this one included (the fourth field
 * of /proc/loadavg): the load the waiter meets, where the load average of a
 * minute lags behind a short run. */
static int runnable(void)
{
    int running = -1;
    FILE *f = fopen("/proc/loadavg", "r");
    if (f != NULL) {
        if (fscanf(f, "%*f %*f %*f %d/", &running) != 1)
            running = -1;
        fclose(f);
    }
    return running;
}

int main(int argc, char **argv)
{
    const char *name = strrchr(argv[0], '/');
    if (strcmp(name != NULL ? name + 1 : argv[0], "tc") == 0) {
        const char *ms = getenv("LOCK_BENCH_TC_MS");
        const long hold = ms != NULL ? atol(ms) : 10;
        const struct timespec pause = {hold / 1000, hold % 1000 * 1000000L};
        nanosleep(&pause, NULL);
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: lock_bench ROUNDS SPINNERS\n");
        return 2;
    }
    const int rounds = atoi(argv[1]);
    const int spinners = atoi(argv[2]);

    char dir[] = "/tmp/lock_bench.XXXXXX";
    char tc[64];
    if (mkdtemp(dir) == NULL)
        return 2;
    snprintf(tc, sizeof tc, "%s/tc", dir);
    if (symlink("/proc/self/exe", tc) != 0)
        return 2;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 2;
    exe[n] = '\0';
    unlink(tc);
    if (symlink(exe, tc) != 0)
        return 2;
    char path[4200];
    snprintf(path, sizeof path, "%s:/usr/sbin:/usr/bin:/sbin:/bin", dir);
    setenv("PATH", path, 1);
    /* The stand-in's logger writes each record to stderr: a round whose
     * setup logged one lost its wait (-16 is the only failure here). */
    char records[64];
    snprintf(records, sizeof records, "%s/records", dir);
    const int log = open(records, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0 || dup2(log, STDERR_FILENO) < 0)
        return 2;

    pid_t pids[256];
    int started = 0;
    for (int i = 0; i < spinners && started < 255; i++)
        pids[started++] = start(spin);
    pids[started++] = start(hold_again_and_again);
    const struct timespec settle = {0, 200000000L};
    nanosleep(&settle, NULL);

    int lost = 0;
    double waited_max = 0;
    long load = 0;
    for (int r = 0; r < rounds; r++) {
        const off_t before = lseek(STDERR_FILENO, 0, SEEK_END);
        const double t0 = bench_now();
        setup_eth0();
        const double waited = bench_now() - t0;
        if (lseek(STDERR_FILENO, 0, SEEK_END) != before)
            ++lost;
        else if (waited > waited_max)
            waited_max = waited;
        load += runnable();
    }
    for (int i = 0; i < started; i++) {
        kill(pids[i], SIGKILL);
        waitpid(pids[i], NULL, 0);
    }
    unlink(tc);
    unlink(records);
    rmdir(dir);
    printf("lockwait spinners=%d cpus=%ld runnable=%.1f rounds=%d lost=%d max_wait_s=%.2f\n",
           spinners, sysconf(_SC_NPROCESSORS_ONLN), rounds > 0 ? (double)load / rounds : 0.0,
           rounds, lost, waited_max);
    return 0;
}
