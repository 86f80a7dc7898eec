/* SPDX-License-Identifier: MIT */
/* The library and the stand-ins, as built against one C library, driving the
 * machine's real tc on veth devices in a network namespace of their own with
 * a tmpfs on /var. Built twice, against musl and against glibc: each build
 * checks what the kernel holds after its calls, and prints a transcript of
 * everything the calls left (results, log records, scripts, what tc lists)
 * that compare.sh holds equal between the two.
 *
 *   tc_test <case>     runs one case; exit 0 when all its checks held
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "jxqos/jxqos.h"
#include "jxqos_revisions.h"

#define STRING2(x) #x
#define STRING(x) STRING2(x)

static int failures;

static void check(int ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void check(int ok, const char *fmt, ...)
{
    if (ok)
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "FAILED: ");
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    ++failures;
}

/* ------------------------------------------------------------ the machine */

static int write_file(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* A mount namespace with a tmpfs on /var and a network namespace, as root or
 * in a user namespace of one's own. */
static int enter_private_machine(void)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            return -1;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
            return -1;
        char map[64];
        write_file("/proc/self/setgroups", "deny");
        snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
        if (write_file("/proc/self/uid_map", map) != 0)
            return -1;
        snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
        if (write_file("/proc/self/gid_map", map) != 0)
            return -1;
    }
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("tmpfs", "/var", "tmpfs", 0, "size=16m,mode=0755") != 0)
        return -1;
    const char *path = getenv("PATH");
    char new_path[4096];
    snprintf(new_path, sizeof new_path, "%s:%s", REAL_TC_DIR,
             path != NULL ? path : "/usr/bin:/bin");
    setenv("PATH", new_path, 1);
    return system("ip link set lo up") == 0 ? 0 : -1;
}

/* The output of a shell command line, or "" */
static char *sh(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static char *sh(const char *fmt, ...)
{
    static char out[65536];
    char cmdline[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(cmdline, sizeof cmdline, fmt, ap);
    va_end(ap);
    out[0] = '\0';
    FILE *pipe = popen(cmdline, "r");
    if (pipe == NULL)
        return out;
    const size_t n = fread(out, 1, sizeof out - 1, pipe);
    out[n] = '\0';
    pclose(pipe);
    return out;
}

static void make_veth(const char *dev)
{
    sh("ip link add %s type veth peer name %sp 2>&1", dev, dev);
    sh("ip link set %s up 2>&1; ip link set %sp up 2>&1", dev, dev);
}

/* Everything tc lists of the device: qdiscs with their details (a size
 * table among them), classes, filters of the root and of the clsact hooks. */
static const char *kernel_listing(const char *dev)
{
    return sh(
        "tc -d qdisc show dev %s; tc class show dev %s; tc filter show dev %s;"
        " tc filter show dev %s ingress 2>/dev/null; tc filter show dev %s egress 2>/dev/null",
        dev, dev, dev, dev, dev);
}

/* The names in /var, sorted, blank-separated. */
static const char *var_names(void) { return sh("ls -A /var | tr '\\n' ' '"); }

/* What tc lists, the names in /var and the text of every script there. */
static void print_kernel(const char *dev)
{
    printf("kernel:\n%s", kernel_listing(dev));
    printf("var: %s\n", var_names());
    printf("%s", sh("for f in /var/tc-*; do case $f in *.lock) ;; *) echo \"-- $f\"; cat $f;; esac;"
                    " done 2>/dev/null"));
}

/* Whether the kernel can make each of the blank-separated kinds: qdiscs at
 * the root of a probe device, classifiers and actions on a clsact hook. */
static int kernel_knows(const char *kinds)
{
    static const char *const filter_args[][2] = {
        {"u32", "u32 match u32 0 0 flowid 1:1"},
        {"basic", "basic match 'meta(priority mask 0xffff eq 0x1)' flowid 1:1"},
        {"pedit", "u32 match u32 0 0 action pedit ex munge ip dsfield set 0xc0 retain 0xfc"},
        {"csum", "u32 match u32 0 0 action csum ip"},
    };
    char list[128];
    snprintf(list, sizeof list, "%s", kinds);
    sh("ip link add jxprobe0 type veth peer name jxprobe1 >/dev/null 2>&1");
    int known = 1;
    for (char *kind = strtok(list, " "); kind != NULL && known; kind = strtok(NULL, " ")) {
        const char *args = NULL;
        for (size_t i = 0; i < sizeof filter_args / sizeof filter_args[0]; ++i) {
            if (strcmp(kind, filter_args[i][0]) == 0)
                args = filter_args[i][1];
        }
        char cmdline[256];
        if (args != NULL)
            snprintf(
                cmdline, sizeof cmdline,
                "tc qdisc add dev jxprobe0 clsact && tc filter add dev jxprobe0 ingress prio 1 "
                "protocol ip %s",
                args);
        else
            snprintf(cmdline, sizeof cmdline, "tc qdisc add dev jxprobe0 root handle 1: %s", kind);
        known = strcmp(sh("%s >/dev/null 2>&1 && echo yes", cmdline), "yes\n") == 0;
        sh("tc qdisc del dev jxprobe0 root 2>/dev/null; tc qdisc del dev jxprobe0 clsact 2>/dev/null");
    }
    sh("ip link del jxprobe0 >/dev/null 2>&1");
    return known;
}

static int holds(const char *text, const char *part)
{
    return part == NULL || strstr(text, part) != NULL;
}

/* ------------------------------------------------------------ calls */

enum slot { EGRESS, HW, INGRESS };

struct call {
    uint32_t line_type;
    uint32_t egress_variant;
    uint32_t ingress_variant;
    enum slot slot;
};

/* The failure records a call left on stderr (a step that failed, or a tc
 * that could not be started), without the logger's trailing
 * " (file:line function)", one a line; or "" */
static char logged[4096];

static void begin_capture(int *saved, FILE **sink)
{
    fflush(stderr);
    *sink = tmpfile();
    *saved = dup(STDERR_FILENO);
    if (*sink != NULL)
        dup2(fileno(*sink), STDERR_FILENO);
}

static void end_capture(int saved, FILE *sink)
{
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    logged[0] = '\0';
    if (sink == NULL)
        return;
    rewind(sink);
    char line[1024];
    while (fgets(line, sizeof line, sink) != NULL) {
        char *where = strstr(line, " failed: (");
        if (where == NULL)
            where = strstr(line, " could not be started on (");
        char *tail = strrchr(line, '(');
        if (where == NULL || tail == NULL || tail <= where + 9)
            continue;
        tail[-1] = '\0';
        strncat(logged, line, sizeof logged - strlen(logged) - 2);
        strcat(logged, "\n");
    }
    fclose(sink);
}

/* setup and change take the same arguments: the call's device in its slot,
 * one rate and overhead for both directions. */
typedef int shaping_export(uint32_t, uint32_t, uint32_t, const char *, const char *, const char *,
                           uint32_t, int32_t, uint32_t, int32_t);

static int call_shaping(const char *name, shaping_export *export_fn, const struct call *c,
                        const char *dev, uint32_t rate, int32_t overhead)
{
    int saved;
    FILE *sink;
    begin_capture(&saved, &sink);
    const int rc = export_fn(c->line_type, c->egress_variant, c->ingress_variant,
                             c->slot == EGRESS ? dev : NULL, c->slot == HW ? dev : NULL,
                             c->slot == INGRESS ? dev : NULL, rate, overhead, rate, overhead);
    end_capture(saved, sink);
    printf("%s %u -> %d\n%s", name, (unsigned)rate, rc, logged);
    return rc;
}

static int setup(const struct call *c, const char *dev, uint32_t rate, int32_t overhead)
{
    return call_shaping("setup", jxqos_setup, c, dev, rate, overhead);
}

static int change(const struct call *c, const char *dev, uint32_t rate, int32_t overhead)
{
    return call_shaping("change", jxqos_change, c, dev, rate, overhead);
}

static int flush(const struct call *c, const char *dev)
{
    int saved;
    FILE *sink;
    begin_capture(&saved, &sink);
    const int rc = jxqos_flush(c->line_type, c->egress_variant, c->ingress_variant,
                               c->slot == EGRESS ? dev : NULL, c->slot == HW ? dev : NULL,
                               c->slot == INGRESS ? dev : NULL);
    end_capture(saved, sink);
    printf("flush -> %d\n%s", rc, logged);
    return rc;
}

static void use_platform(const char *revision, const char *engine)
{
    if (revision != NULL)
        setenv("HULENV_HWREVISION", revision, 1);
    else
        unsetenv("HULENV_HWREVISION");
    if (engine != NULL)
        setenv("JXCONF_QOS_ENGINE", engine, 1);
    else
        unsetenv("JXCONF_QOS_ENGINE");
}

/* Eight WAN queues (the priority map names bands 0 to 7), one ingress queue
 * of 30 %, and the guest prefixes. */
static void fill_lists(void)
{
    for (uint32_t id = 1; id <= 8; ++id)
        jxqos_wanqueues_add(id, id, 10, 0, id == 1);
    jxqos_ingqueues_add(1, 0, 30, 0, 1);
    jxqos_set_guestnet_info("192.0.2.0/24", "2001:db8:1::/48");
}

/* ------------------------------------------------------------ the families */

enum { PARTS = 4 };

struct family {
    const char *name;
    const char *revision; /* HULENV_HWREVISION, or NULL */
    const char *engine;   /* JXCONF_QOS_ENGINE, or NULL */
    struct call call;
    const char *side; /* the operation's name in its failure record */
    /* Kinds beyond tbf, htb, u32 and clsact that the whole tree needs: a
     * kernel without them takes the tree up to the first line that needs
     * them, and tc's exit code 1 is reported. */
    const char *needs;
    const char *after_setup[PARTS];  /* what tc lists after the setup */
    const char *whole_tree[PARTS];   /* ... too, when the kernel knows what it needs */
    const char *after_change[PARTS]; /* ... after the change to 25 Mbit/s and 20 bytes */
    int setup_fails;                 /* the whole setup fails on a stock tc */
    const char *flush_logged;        /* the failure records of the flush */
};

/* clang-format off */
static const struct family families[] = {
    {"token_bucket", NULL, "dakota", {2, 1, 0, HW}, "hw egress", "",
     {"qdisc tbf 2: root", "rate 10Mbit burst 3200b", "mpu 64b lat 50ms"},
     {NULL},
     {"qdisc tbf 2: root", "rate 25Mbit burst 3200b"}, 0, ""},
    {"token_bucket_prio", STRING(JXQOS_REV_A), NULL, {2, 1, 0, HW}, "hw egress", "prio",
     {"qdisc tbf 2: root", "rate 10Mbit burst 4800b"},
     {"qdisc prio 10: parent 2:2 bands 8 ", "7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7"},
     {"rate 25Mbit burst 4800b"}, 0, ""},
    {"token_bucket_size_table", NULL, "nss", {10, 1, 0, EGRESS}, "sw egress", "fq_codel",
     {"qdisc tbf 2: root", "rate 10Mbit burst 4800b",
      "linklayer ethernet overhead 18 mpu 64 mtu 1600 tsize 100"},
     {"qdisc fq_codel 10: parent 2:"},
     {"rate 25Mbit", "linklayer ethernet overhead 20 "}, 0, ""},
    /* The platform's cakes under the htb tree are refused by a stock tc. */
    {"ingress_split", NULL, NULL, {2, 0, 3, INGRESS}, "sw ingress", "",
     {"qdisc htb 2: root", "class htb 2:1 root rate 10Mbit overhead 18 ceil 10Mbit",
      "class htb 2:2 parent 2:1 prio 0 rate 3Mbit", "match c0000200/ffffff00 at 16"},
     {NULL},
     {"class htb 2:1 root rate 25Mbit overhead 20",
      "class htb 2:2 parent 2:1 prio 0 rate 7500Kbit"}, 1, ""},
    /* No root qdisc to delete: tc's exit code 2 is reported, the clsact
     * deleted. */
    {"dscp_marking", NULL, "ppe", {11, 1, 0, EGRESS}, "sw egress", "basic pedit csum",
     {"qdisc clsact ffff: parent ffff:fff1"},
     {"basic", "pedit", "csum"},
     {"qdisc clsact ffff:"}, 0, "jxqos_flush: sw egress on (jxmusl0) failed: (2)\n"},
    {"cake", NULL, NULL, {2, 1, 0, EGRESS}, "sw egress", "", {NULL}, {NULL}, {NULL}, 1, NULL},
};
/* clang-format on */

static const char kDev[] = "jxmusl0";

/* Setup, change and flush: what tc lists after each, and that the flush
 * leaves no qdisc of the library's and none of its scripts. */
static void run_family(const struct family *f)
{
    use_platform(f->revision, f->engine);
    fill_lists();
    const int whole = kernel_knows(f->needs);
    printf("the kernel knows what the tree needs: %s\n", whole ? "yes" : "no");
    make_veth(kDev);

    char failed[128] = "";
    if (f->setup_fails || !whole)
        snprintf(failed, sizeof failed, "jxqos_setup: %s on (%s) failed: (256)\n", f->side, kDev);
    check(setup(&f->call, kDev, 10000, 18) == 0, "setup returns 0");
    check(strcmp(logged, failed) == 0, "setup logged '%s', not '%s'", logged, failed);
    const char *listing = kernel_listing(kDev);
    for (int i = 0; i < PARTS; ++i) {
        check(holds(listing, f->after_setup[i]), "after the setup tc lists '%s':\n%s",
              f->after_setup[i], listing);
        check(!whole || holds(listing, f->whole_tree[i]), "after the setup tc lists '%s':\n%s",
              f->whole_tree[i], listing);
    }
    print_kernel(kDev);

    if (f->after_change[0] != NULL) {
        check(change(&f->call, kDev, 25000, 20) == 0, "change returns 0");
        check(logged[0] == '\0', "change logged '%s'", logged);
        listing = kernel_listing(kDev);
        for (int i = 0; i < PARTS; ++i)
            check(holds(listing, f->after_change[i]), "after the change tc lists '%s':\n%s",
                  f->after_change[i], listing);
        print_kernel(kDev);
    }

    check(flush(&f->call, kDev) == 0, "flush returns 0");
    check(f->flush_logged == NULL || strcmp(logged, f->flush_logged) == 0,
          "flush logged '%s', not '%s'", logged, f->flush_logged);
    listing = sh("tc qdisc show dev %s", kDev);
    check(!holds(listing, " 2: ") && !holds(listing, "ffff:"), "the flush left:\n%s", listing);
    const char *names = var_names();
    check(strcmp(names, "tc-jxmusl0.lock ") == 0, "the flush left in /var: %s", names);
    print_kernel(kDev);
}

/* ------------------------------------------------------------ callers */

static const struct call kTbf = {2, 1, 0, HW};

static int64_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void sleep_ms(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* Holds the device's lock in a child process, as a caller does while its tc
 * runs (the lock's one byte says a hold is under way, cut before the
 * unlock), for hold_ms; returns once it is held. */
static pid_t hold_lock(long hold_ms)
{
    int ready[2];
    check(pipe(ready) == 0, "pipe");
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open("/var/tc-jxmusl0.lock", O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || ftruncate(fd, 1) != 0)
            _exit(1);
        (void)!write(ready[1], "h", 1);
        sleep_ms(hold_ms);
        (void)!ftruncate(fd, 0);
        flock(fd, LOCK_UN);
        _exit(0);
    }
    char byte;
    check(read(ready[0], &byte, 1) == 1, "the other caller holds the lock");
    close(ready[0]);
    close(ready[1]);
    return holder;
}

/* Another caller holds the device's lock for 400 ms: a call waits for it and
 * then does its work; two callers changing the device at once both succeed,
 * each script whole. */
static void run_lock(void)
{
    use_platform(NULL, "dakota");
    make_veth(kDev);
    check(setup(&kTbf, kDev, 10000, 18) == 0 && logged[0] == '\0', "setup");

    const pid_t holder = hold_lock(400);
    const int64_t began = now_ms();
    check(change(&kTbf, kDev, 20000, 18) == 0 && logged[0] == '\0', "change while held");
    const int64_t waited = now_ms() - began;
    check(waited >= 300, "the change waited %lld ms for the lock", (long long)waited);
    printf("waited for the lock: %s\n", waited >= 300 ? "yes" : "no");
    int status;
    waitpid(holder, &status, 0);
    check(holds(kernel_listing(kDev), "rate 20Mbit"), "the change after the wait");

    /* Two callers, fifty changes each, at once, their scripts of different
     * lengths: one tc reading the script the other caller rewrites would
     * find it torn. */
    fflush(stdout);
    pid_t callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = fork();
        if (callers[i] == 0) {
            int bad = 0;
            for (int round = 0; round < 50; ++round) {
                int saved;
                FILE *sink;
                begin_capture(&saved, &sink);
                bad |= jxqos_change(2, 1, 0, NULL, kDev, NULL, i == 0 ? 9000 : 100000, 18, 0, 0);
                end_capture(saved, sink);
                bad |= logged[0] != '\0';
            }
            _exit(bad ? 1 : 0);
        }
    }
    for (int i = 0; i < 2; ++i) {
        waitpid(callers[i], &status, 0);
        check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "caller %d of two at once had a failure", i);
    }
    const char *listing = kernel_listing(kDev);
    check(holds(listing, "rate 9Mbit") || holds(listing, "rate 100Mbit"),
          "the last change is in place:\n%s", listing);
    printf("two callers at once: %s\n", failures == 0 ? "all changes done" : "failures");
}

/* A caller that waited for another's hold takes it for finished, not for
 * the hold of a caller that died: the device's scripts stay. */
static void run_lock_waiter(void)
{
    use_platform(NULL, "dakota");
    make_veth(kDev);
    check(setup(&kTbf, kDev, 10000, 18) == 0 && logged[0] == '\0', "setup");
    const pid_t holder = hold_lock(200);
    check(change(&kTbf, kDev, 20000, 18) == 0 && logged[0] == '\0', "change while held");
    waitpid(holder, NULL, 0);
    const char *names = var_names();
    check(strcmp(names, "tc-jxmusl0.change tc-jxmusl0.lock tc-jxmusl0.setup ") == 0,
          "after waiting for a live hold /var holds: %s", names);
    printf("var: %s\n", names);
}

static volatile sig_atomic_t reaped;

static void reap_all(int signo)
{
    (void)signo;
    const int saved = errno;
    while (waitpid(-1, NULL, WNOHANG) > 0)
        ++reaped;
    errno = saved;
}

/* A caller whose SIGCHLD handler reaps every child: tc's status still
 * reaches the library, a success and a failure alike, and the handler finds
 * no child of the library's to reap. */
static void run_reaper(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = reap_all;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, NULL);
    make_veth(kDev);
    const struct call cake = {2, 1, 0, EGRESS};

    use_platform(NULL, "dakota");
    reaped = 0;
    check(setup(&kTbf, kDev, 10000, 18) == 0 && logged[0] == '\0', "tbf setup under a reaper");
    check(flush(&kTbf, kDev) == 0 && logged[0] == '\0', "flush under a reaper");
    use_platform(NULL, NULL);
    setup(&cake, kDev, 10000, 18);
    check(strcmp(logged, "jxqos_setup: sw egress on (jxmusl0) failed: (256)\n") == 0,
          "the refused cake's exit code reached the library: '%s'", logged);
    printf("the handler reaped %s of the library's children\n", reaped == 0 ? "none" : "some");
    check(reaped == 0, "the handler reaped %d of the library's children", (int)reaped);
}

/* A caller killed with SIGKILL at any point of its calls: the next call on
 * the device does its work, and leaves nothing but the device's scripts and
 * lock. */
static void run_killed(void)
{
    use_platform(NULL, "dakota");
    make_veth(kDev);
    check(setup(&kTbf, kDev, 10000, 18) == 0 && logged[0] == '\0', "setup");
    fflush(stdout);
    static const long delays_ms[] = {3, 11, 29, 53, 97, 151};
    for (size_t i = 0; i < sizeof delays_ms / sizeof delays_ms[0]; ++i) {
        const pid_t caller = fork();
        if (caller == 0) {
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(null, STDERR_FILENO);
            for (unsigned rate = 11000;; rate += 1000)
                jxqos_change(2, 1, 0, NULL, kDev, NULL, rate, 18, 0, 0);
        }
        sleep_ms(delays_ms[i]);
        kill(caller, SIGKILL);
        waitpid(caller, NULL, 0);
        check(change(&kTbf, kDev, 5000, 18) == 0 && logged[0] == '\0',
              "the call after a kill at %ld ms", delays_ms[i]);
        check(holds(kernel_listing(kDev), "rate 5Mbit"), "the change after a kill at %ld ms",
              delays_ms[i]);
        /* The device's scripts and lock; the setup script goes when the
         * killed caller died holding the lock (it may have been rewriting it). */
        const char *names = var_names();
        check(strcmp(names, "tc-jxmusl0.change tc-jxmusl0.lock tc-jxmusl0.setup ") == 0 ||
                  strcmp(names, "tc-jxmusl0.change tc-jxmusl0.lock ") == 0,
              "after a kill at %ld ms /var holds: %s", delays_ms[i], names);
    }
    printf("kernel:\n%s", kernel_listing(kDev));
}

/* tc cannot be started: no tc on PATH, or one that is not executable. Each C
 * library's posix_spawnp reports it its own way; the result is -1 in both. */
static void run_no_tc(void)
{
    use_platform(NULL, "dakota");
    make_veth(kDev);
    const char *path = getenv("PATH");
    char saved_path[4096];
    snprintf(saved_path, sizeof saved_path, "%s", path);

    mkdir("/var/empty", 0755);
    setenv("PATH", "/var/empty", 1);
    setup(&kTbf, kDev, 10000, 18);
    check(strcmp(logged, "jxqos_setup: tc could not be started on (jxmusl0): (-1)\n") == 0,
          "no tc on PATH: '%s'", logged);

    const int fd = open("/var/empty/tc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    close(fd);
    setup(&kTbf, kDev, 10000, 18);
    check(strcmp(logged, "jxqos_setup: tc could not be started on (jxmusl0): (-1)\n") == 0,
          "a tc that is not executable: '%s'", logged);
    unlink("/var/empty/tc");
    rmdir("/var/empty");
    setenv("PATH", saved_path, 1);
}

/* What someone else put at the lock's path is replaced (by an exchange of
 * names, renameat2), never written through. */
static void run_planted_lock(void)
{
    use_platform(NULL, "dakota");
    make_veth(kDev);
    const int fd = open("/var/tc-jxmusl0.lock", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    check(fd >= 0 && write(fd, "planted", 7) == 7, "plant a lock file");
    close(fd);
    check(setup(&kTbf, kDev, 10000, 18) == 0 && logged[0] == '\0', "setup past a planted lock");
    struct stat st;
    check(lstat("/var/tc-jxmusl0.lock", &st) == 0 && S_ISREG(st.st_mode) &&
              (st.st_mode & 07777) == 0600 && st.st_size == 0,
          "the lock is the library's own");
    printf("lock: mode %o, %lld bytes\n", (unsigned)(st.st_mode & 07777), (long long)st.st_size);
    print_kernel(kDev);
}

/* The next datagram sent to the socket, without its time stamp: "<11>",
 * then what follows the 15 characters of the time and a blank. */
static const char *next_syslog_record(int log)
{
    static char datagram[1024];
    const ssize_t n = recv(log, datagram, sizeof datagram - 1, MSG_DONTWAIT);
    if (n < 20)
        return "";
    datagram[n] = '\0';
    memmove(datagram + 4, datagram + 20, (size_t)n - 19);
    return datagram;
}

/* The stand-ins' logger: one record on stderr, and one to syslog at LOG_ERR
 * through a /dev/log of this test's own. The record's tag is the caller's
 * openlog ident; a caller that never called openlog gets its C library's
 * default, which differs: glibc's is the program's name, musl's is none. */
static void run_logger(void)
{
    /* /dev as it is, but with a /dev/log of this test's, in this mount
     * namespace only. */
    mkdir("/var/dev", 0755);
    check(mount("/dev", "/var/dev", NULL, MS_BIND | MS_REC, NULL) == 0, "keep /dev");
    check(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0, "a /dev of the test's own");
    close(open("/dev/null", O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    check(mount("/var/dev/null", "/dev/null", NULL, MS_BIND, NULL) == 0, "/dev/null");
    const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    check(bind(log, (struct sockaddr *)&addr, sizeof addr) == 0, "bind /dev/log");

    use_platform(NULL, NULL);
    make_veth(kDev);
    const char *message = "jxqos_setup: sw egress on (jxmusl0) failed: (256) (";
    for (int opened = 0; opened <= 1; ++opened) {
        if (opened)
            openlog("jxqos-test", 0, LOG_DAEMON);
        fflush(stderr);
        FILE *sink = tmpfile();
        const int saved = dup(STDERR_FILENO);
        dup2(fileno(sink), STDERR_FILENO);
        jxqos_setup(2, 1, 0, kDev, NULL, NULL, 10000, 18, 0, 0);
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        rewind(sink);
        /* tc's own complaint comes first; the record is the logger's line. */
        char line[1024] = "";
        while (fgets(line, sizeof line, sink) != NULL && strncmp(line, message, 12) != 0) {
        }
        fclose(sink);
        check(strncmp(line, message, strlen(message)) == 0 && strstr(line, "jxqos.cpp:") != NULL &&
                  strstr(line, ")\n") != NULL,
              "the record on stderr: %s", line);
        printf("stderr: %.*s\n", (int)strlen(message) - 2, line);

        const char *record = next_syslog_record(log);
        char expected[128];
#ifdef __GLIBC__
        const char *default_tag = "tc_test: ";
#else
        const char *default_tag = ": ";
#endif
        snprintf(expected, sizeof expected, "<%d>%s%s",
                 opened ? LOG_DAEMON | LOG_ERR : LOG_USER | LOG_ERR,
                 opened ? "jxqos-test: " : default_tag, message);
        check(strncmp(record, expected, strlen(expected)) == 0, "syslog has '%s', not '%s'", record,
              expected);
        if (opened)
            printf("syslog: %.*s\n", (int)strlen(expected) - 2, record);
    }
    closelog();
    close(log);
}

/* ------------------------------------------------------------ main */

struct named_case {
    const char *name;
    void (*run)(void);
};

static const struct named_case others[] = {
    {"lock", run_lock},     {"lock_waiter", run_lock_waiter},
    {"reaper", run_reaper}, {"killed", run_killed},
    {"no_tc", run_no_tc},   {"planted_lock", run_planted_lock},
    {"logger", run_logger},
};

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc != 2) {
        fprintf(stderr, "usage: %s <case>\n", argv[0]);
        return 2;
    }
    const struct family *family = NULL;
    for (size_t i = 0; i < sizeof families / sizeof families[0]; ++i) {
        if (strcmp(argv[1], families[i].name) == 0)
            family = &families[i];
    }
    void (*run)(void) = NULL;
    for (size_t i = 0; i < sizeof others / sizeof others[0]; ++i) {
        if (strcmp(argv[1], others[i].name) == 0)
            run = others[i].run;
    }
    if (family == NULL && run == NULL) {
        fprintf(stderr, "no case %s\n", argv[1]);
        return 2;
    }
    if (enter_private_machine() != 0) {
        fprintf(stderr,
                "cannot make a private /var and network (%s): these tests need root or user "
                "namespaces, and never touch the machine's /var or devices\n",
                strerror(errno));
        return 2;
    }
    printf("== %s\n", argv[1]);
    if (family != NULL)
        run_family(family);
    else
        run();
    return failures == 0 ? 0 : 1;
}
