/* SPDX-License-Identifier: MIT */
/* The platform utility library with the usual fork-based command runner in
 * place of posix_spawnp, to show what the caller's size costs it. Everything
 * else is the development stand-in itself. */
#define system_no_sh spawn_system_no_sh
#include "tzocsock/tzocsock.c"
#undef system_no_sh

#include <unistd.h>

__attribute__((visibility("default"))) int system_no_sh(const char *cmdline);
__attribute__((visibility("default"))) const char *bench_runner_kind(void);

int system_no_sh(const char *cmdline)
{
    if (cmdline == NULL || strlen(cmdline) >= CMDLINE_MAX)
        return -1;
    char copy[CMDLINE_MAX];
    strcpy(copy, cmdline);
    char *argv[ARGS_MAX + 1];
    if (split_words(copy, argv) < 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

const char *bench_runner_kind(void) { return "fork+execvp"; }
