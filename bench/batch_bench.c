/* SPDX-License-Identifier: MIT */
/* One tc -batch per script against one tc per line, with the real tc on veth
 * devices. Run inside a network namespace holding wan0 and peer0, with /var
 * on a tmpfs.
 *
 *   batch_bench SCENARIO
 *
 * The library's setup runs first through a recording tc, which gives the
 * scripts in the order they ran; their lines are then applied one tc process
 * each, stopping a script at its first rejected line as tc -batch does. Both
 * ways must leave the same qdiscs, classes and filters. The timed rounds
 * alternate the two ways, with a flush between runs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

#include "bench_common.h"

enum { MAX_LINES = 256, MAX_SCRIPTS = 8, MAX_ROUNDS = 101, MAX_WORDS = 64 };

static const struct bench_profile scenarios[] = {
    {"tbf-prio", "rev_a line 3: tbf with a prio child of 8 bands on the hardware device",
     JXQOS_REV_A, NULL, 3, 1, 0, NULL, "wan0", NULL, 100000, 18, 0, 0, 8, 0},
    {"ingress-split", "generic line 2: htb split with 2 cakes, guest filter, tafilter", 0, NULL, 2,
     0, 3, NULL, NULL, "peer0", 0, 0, 50000, 18, 0, 1},
};

struct script {
    int first, count; /* its lines in lines[] */
};

static char *lines[MAX_LINES];
static int line_count;
static struct script scripts[MAX_SCRIPTS];
static int script_count;
static const char *real_tc;
static FILE *err;

static void fail(const char *what)
{
    fprintf(err, "batch_bench: %s\n", what);
    exit(2);
}

static char *slurp(const char *path)
{
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return NULL;
    size_t cap = 4096, len = 0;
    char *buf = malloc(cap);
    for (size_t n; (n = fread(buf + len, 1, cap - len - 1, f)) > 0;) {
        len += n;
        if (cap - len < 2)
            buf = realloc(buf, cap *= 2);
    }
    buf[len] = '\0';
    fclose(f);
    return buf;
}

/* The scripts that the recorded tc runs named, with their lines. */
static void capture(const char *log)
{
    char *runs = slurp(log);
    if (runs == NULL)
        fail("no tc run recorded");
    for (char *run = strtok(runs, "\n"); run != NULL; run = strtok(NULL, "\n")) {
        if (strncmp(run, "-batch ", 7) != 0 || script_count == MAX_SCRIPTS)
            fail("unexpected tc run");
        char *text = slurp(run + 7);
        if (text == NULL)
            fail("script vanished");
        struct script *s = &scripts[script_count++];
        s->first = line_count;
        for (char *save, *l = strtok_r(text, "\n", &save); l != NULL;
             l = strtok_r(NULL, "\n", &save)) {
            if (line_count == MAX_LINES)
                fail("too many lines");
            lines[line_count++] = strdup(l);
        }
        s->count = line_count - s->first;
        free(text);
    }
    free(runs);
}

/* Words of a batch line as tc splits them: blanks separate, quotes group. */
static int split(char *line, char *argv[MAX_WORDS + 2])
{
    int argc = 0;
    argv[argc++] = (char *)real_tc;
    for (char *p = line; *p != '\0';) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        if (argc == MAX_WORDS + 1)
            fail("too many words");
        if (*p == '\'' || *p == '"') {
            char quote = *p++;
            argv[argc++] = p;
            while (*p != '\0' && *p != quote)
                p++;
        } else {
            argv[argc++] = p;
            while (*p != '\0' && *p != ' ' && *p != '\t')
                p++;
        }
        if (*p != '\0')
            *p++ = '\0';
    }
    argv[argc] = NULL;
    return argc;
}

static int per_line_runs; /* tc processes of the last apply_per_line() */

/* Every line its own tc; returns the number of lines tc accepted. */
static int apply_per_line(void)
{
    int accepted = 0;
    per_line_runs = 0;
    for (int s = 0; s < script_count; s++) {
        for (int i = scripts[s].first; i < scripts[s].first + scripts[s].count; i++) {
            char copy[1024], *argv[MAX_WORDS + 2];
            snprintf(copy, sizeof copy, "%s", lines[i]);
            split(copy, argv);
            per_line_runs++;
            if (bench_spawn_wait(argv) != 0)
                break;
            accepted++;
        }
    }
    return accepted;
}

/* What tc shows of the devices: qdiscs, classes and filters, without the
 * htb's count of packets sent past its classes (a neighbour solicitation in
 * one window and not the other is no difference of configuration). */
static char *state(void)
{
    char *all = calloc(1, 1);
    size_t len = 0;
    const char *devs[] = {"wan0", "peer0"};
    const char *kinds[] = {"qdisc", "class", "filter"};
    for (int d = 0; d < 2; d++) {
        for (int k = 0; k < 3; k++) {
            char cmd[256];
            snprintf(cmd, sizeof cmd,
                     "%s %s show dev %s 2>&1 | sed 's/ direct_packets_stat [0-9]*//'", real_tc,
                     kinds[k], devs[d]);
            FILE *f = popen(cmd, "r");
            char buf[4096];
            for (size_t n; f != NULL && (n = fread(buf, 1, sizeof buf, f)) > 0;) {
                all = realloc(all, len + n + 1);
                memcpy(all + len, buf, n);
                len += n;
                all[len] = '\0';
            }
            if (f != NULL)
                pclose(f);
        }
    }
    return all;
}

static void reset(const struct bench_profile *p)
{
    bench_flush(p); /* deleting what is not there fails; that is fine here */
}

static void path_first(const char *dir)
{
    char path[4096];
    snprintf(path, sizeof path, "%s:/usr/sbin:/usr/bin:/sbin:/bin", dir);
    setenv("PATH", path, 1);
}

int main(int argc, char **argv)
{
    int fd = dup(2);
    err = fdopen(fd, "w");
    setvbuf(err, NULL, _IONBF, 0);
    const struct bench_profile *p = NULL;
    for (size_t i = 0; argc > 1 && i < sizeof scenarios / sizeof scenarios[0]; i++) {
        if (strcmp(argv[1], scenarios[i].name) == 0)
            p = &scenarios[i];
    }
    if (p == NULL)
        fail("usage: batch_bench tbf-prio|ingress-split");
    real_tc = getenv("BENCH_TC_REAL");
    const char *record = getenv("BENCH_TC_RECORD");
    if (real_tc == NULL || record == NULL)
        fail("BENCH_TC_REAL and BENCH_TC_RECORD name the real and the recording tc");
    /* three times the rounds of the other figures: these runs are short */
    int rounds = 3 * (getenv("BENCH_ROUNDS") ? atoi(getenv("BENCH_ROUNDS")) : 9);
    if (rounds < 1 || rounds > MAX_ROUNDS)
        rounds = 27;

    /* tc and the library log every rejected line; only the figures matter here */
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);

    bench_prepare(p);
    reset(p);

    char log[] = "/tmp/batch_bench_tc.XXXXXX";
    close(mkstemp(log));
    setenv("BENCH_TC_LOG", log, 1);
    char *record_dir = strdup(record);
    *strrchr(record_dir, '/') = '\0';
    path_first(record_dir);
    bench_setup(p);
    unsetenv("BENCH_TC_LOG");
    capture(log);
    unlink(log);
    char *by_library = state();
    reset(p);
    int accepted = apply_per_line();
    char *by_lines = state();
    reset(p);
    int same = strcmp(by_library, by_lines) == 0;
    if (!same)
        fprintf(err, "state after the library:\n%s\nstate after one tc per line:\n%s\n", by_library,
                by_lines);

    char *tc_dir = strdup(real_tc);
    *strrchr(tc_dir, '/') = '\0';
    path_first(tc_dir);
    double lib[MAX_ROUNDS], per_line[MAX_ROUNDS], speedup[MAX_ROUNDS];
    for (int r = 0; r < rounds; r++) {
        for (int side = 0; side < 2; side++) {
            double t0 = bench_now();
            if ((side + r) % 2 == 0) {
                bench_setup(p);
                lib[r] = bench_now() - t0;
            } else {
                apply_per_line();
                per_line[r] = bench_now() - t0;
            }
            reset(p);
        }
        speedup[r] = per_line[r] / lib[r];
    }
    const double median_speedup = bench_median(speedup, rounds); /* sorts */
    printf(
        "batch scenario=%s scripts=%d lines=%d accepted=%d perline_runs=%d state=%s rounds=%d "
        "lib_ms=%.2f perline_ms=%.2f speedup=%.2f speedup_range=%.2f-%.2f\n",
        p->name, script_count, line_count, accepted, per_line_runs, same ? "same" : "DIFFERENT",
        rounds, bench_median(lib, rounds) * 1e3, bench_median(per_line, rounds) * 1e3,
        median_speedup, speedup[0], speedup[rounds - 1]);
    if (getenv("BENCH_SHOW_LINES") != NULL) {
        for (int i = 0; i < line_count; i++)
            fprintf(err, "  %s\n", lines[i]);
    }
    return 0; /* a different state shows in the figures, the states on stderr */
}
