/* SPDX-License-Identifier: MIT */
/* A tc that appends its command line to $BENCH_TC_LOG, then runs the program
 * named by $BENCH_TC_REAL with the same arguments, or exits 0 without it. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *log = getenv("BENCH_TC_LOG");
    if (log != NULL) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0)
            return 125;
        char line[4096];
        size_t len = 0;
        for (int i = 1; i < argc; i++) {
            int n = snprintf(line + len, sizeof line - len, "%s%s", i > 1 ? " " : "", argv[i]);
            if (n < 0 || (size_t)n >= sizeof line - len)
                return 125;
            len += (size_t)n;
        }
        line[len++] = '\n';
        if (write(fd, line, len) != (ssize_t)len)
            return 125;
        close(fd);
    }
    const char *real = getenv("BENCH_TC_REAL");
    if (real == NULL)
        return 0;
    argv[0] = (char *)real;
    execv(real, argv);
    return 127;
}
