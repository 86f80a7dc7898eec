/* SPDX-License-Identifier: MIT */
/* A tc program for tests: appends each command line to $FAKE_TC_LOG as
 * "$ tc ARGS", followed for "-batch FILE" by the file's text, and exits with
 * the code of the first rule of $FAKE_TC_RULES ("text=code;text=code") whose
 * text occurs in the command line or the script, else 0.
 * With $FAKE_TC_COPY_DIR set, a batch run first waits $FAKE_TC_DELAY_MS
 * milliseconds, as a busy tc would, and then keeps the text it read as
 * "<dir>/<parent pid>.<pid>", so that a test can tell which caller's tc read
 * what. With $FAKE_TC_READ_CHUNK_MS set as well, it reads the script as a slow
 * tc would: it makes "<dir>/opened" once the file is open, then reads 256
 * bytes at a time with that many milliseconds between reads. With $FAKE_TC_RUN_LOG set, every run
 * appends "<parent pid> ARGS" to that file in one write, so runs of several callers keep their
 * order. With $FAKE_TC_LINGER_MS set, a batch run leaves a child behind that
 * keeps every descriptor tc had and lives that many milliseconds, as a
 * program that tc started and did not wait for; its pid is appended to
 * $FAKE_TC_LINGER_PIDS. With $FAKE_TC_WAIT_FOR set to a path, a batch run
 * makes "<path>.waiting" and then waits (up to ten seconds) until the path
 * exists, so that a test can act while tc runs. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static char script[65536];

static void pause_ms(long ms)
{
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Reads the script in small steps, telling the test once it is open. */
static void read_slowly(const char *path, const char *copy_dir, long chunk_ms)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char opened[512];
    snprintf(opened, sizeof opened, "%s/opened", copy_dir);
    close(open(opened, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    size_t used = 0;
    for (ssize_t n = 1; n > 0 && used < sizeof script - 1; used += (size_t)n) {
        pause_ms(chunk_ms);
        const size_t want = sizeof script - 1 - used < 256 ? sizeof script - 1 - used : 256;
        n = read(fd, script + used, want);
        if (n < 0)
            n = 0;
    }
    script[used] = '\0';
    close(fd);
}

static int rule_code(const char *cmdline)
{
    const char *rules = getenv("FAKE_TC_RULES");
    if (rules == NULL)
        return 0;
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", rules);
    for (char *rule = strtok(copy, ";"); rule != NULL; rule = strtok(NULL, ";")) {
        char *eq = strrchr(rule, '=');
        if (eq == NULL)
            continue;
        *eq = '\0';
        if (strstr(cmdline, rule) != NULL || strstr(script, rule) != NULL)
            return atoi(eq + 1);
    }
    return 0;
}

int main(int argc, char **argv)
{
    char cmdline[1024] = "tc";
    for (int i = 1; i < argc; i++) {
        size_t used = strlen(cmdline);
        snprintf(cmdline + used, sizeof cmdline - used, " %s", argv[i]);
    }
    const char *copy_dir = getenv("FAKE_TC_COPY_DIR");
    const int batch = argc == 3 && strcmp(argv[1], "-batch") == 0;
    const char *chunk_ms = getenv("FAKE_TC_READ_CHUNK_MS");
    if (batch && copy_dir != NULL) {
        const char *delay = getenv("FAKE_TC_DELAY_MS");
        pause_ms(delay != NULL ? atol(delay) : 0);
    }
    if (batch && copy_dir != NULL && chunk_ms != NULL) {
        read_slowly(argv[2], copy_dir, atol(chunk_ms));
    } else if (batch) {
        FILE *in = fopen(argv[2], "r");
        if (in != NULL) {
            size_t n = fread(script, 1, sizeof script - 1, in);
            script[n] = '\0';
            fclose(in);
        }
    }
    if (batch && copy_dir != NULL) {
        char copy_path[512];
        snprintf(copy_path, sizeof copy_path, "%s/%ld.%ld", copy_dir, (long)getppid(),
                 (long)getpid());
        FILE *copy = fopen(copy_path, "w");
        if (copy != NULL) {
            fputs(script, copy);
            fclose(copy);
        }
    }
    const char *wait_for = getenv("FAKE_TC_WAIT_FOR");
    if (batch && wait_for != NULL) {
        char waiting[512];
        snprintf(waiting, sizeof waiting, "%s.waiting", wait_for);
        close(open(waiting, O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        for (int ms = 0; ms < 10000 && access(wait_for, F_OK) != 0; ms++)
            pause_ms(1);
    }
    const char *linger = getenv("FAKE_TC_LINGER_MS");
    if (batch && linger != NULL) {
        const pid_t child = fork();
        if (child == 0) {
            pause_ms(atol(linger));
            _exit(0);
        }
        const char *pids = getenv("FAKE_TC_LINGER_PIDS");
        FILE *out = pids != NULL ? fopen(pids, "a") : NULL;
        if (out != NULL) {
            fprintf(out, "%ld\n", (long)child);
            fclose(out);
        }
    }
    const char *run_log = getenv("FAKE_TC_RUN_LOG");
    if (run_log != NULL) {
        char line[1024];
        const int n = snprintf(line, sizeof line, "%ld%s\n", (long)getppid(), cmdline + 2);
        const int fd = open(run_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (n > 0 && (size_t)n < sizeof line && write(fd, line, (size_t)n) != n)
                return 99;
            close(fd);
        }
    }
    const char *log_path = getenv("FAKE_TC_LOG");
    if (log_path != NULL) {
        FILE *log = fopen(log_path, "a");
        if (log != NULL) {
            fprintf(log, "$ %s\n%s", cmdline, script);
            fclose(log);
        }
    }
    return rule_code(cmdline);
}
