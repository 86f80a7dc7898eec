/* SPDX-License-Identifier: MIT */
/* Development stand-in of the platform utility library. */
#include "tzocsock/tzocsock.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

/* unistd.h declares it only with _GNU_SOURCE. */
/* NOLINTNEXTLINE(readability-redundant-declaration) */
extern char **environ;

enum { CMDLINE_MAX = 1024, ARGS_MAX = 64 };

/* Splits copy in place at blanks; returns the number of words, or -1 when
 * there are none or too many for argv. */
static int split_words(char *copy, char *argv[ARGS_MAX + 1])
{
    int argc = 0;
    for (char *p = copy; *p != '\0';) {
        while (*p == ' ')
            *p++ = '\0';
        if (*p == '\0')
            break;
        if (argc == ARGS_MAX)
            return -1;
        argv[argc++] = p;
        while (*p != '\0' && *p != ' ')
            p++;
    }
    argv[argc] = NULL;
    return argc > 0 ? argc : -1;
}

/* Whether file names an executable: directly when it holds a '/', else in a
 * directory of PATH. The candidate paths are put together on the heap, with
 * no stdio: a PATH_MAX buffer or printf's formatting would cost the caller's
 * stack kilobytes. A failed allocation counts as found, which keeps the
 * program's own exit status. */
static int program_found(const char *file)
{
    if (strchr(file, '/') != NULL)
        return access(file, X_OK) == 0;
    const char *path = getenv("PATH");
    if (path == NULL)
        path = "/bin:/usr/bin";
    const size_t file_len = strlen(file);
    char *candidate = malloc(strlen(path) + file_len + 2);
    if (candidate == NULL)
        return 1;
    int found = 0;
    for (const char *dir = path; !found;) {
        const char *colon = strchr(dir, ':');
        const size_t dir_len = colon != NULL ? (size_t)(colon - dir) : strlen(dir);
        char *end = candidate;
        if (dir_len > 0) {
            memcpy(end, dir, dir_len);
            end += dir_len;
            *end++ = '/';
        }
        memcpy(end, file, file_len + 1);
        found = access(candidate, X_OK) == 0;
        if (colon == NULL)
            break;
        dir = colon + 1;
    }
    free(candidate);
    return found;
}

/* posix_spawnp starts the child without copying the caller's address space,
 * so the cost does not grow with the size of the management process. */
int system_no_sh(const char *cmdline)
{
    if (cmdline == NULL)
        return -1;
    size_t len = strlen(cmdline);
    if (len >= CMDLINE_MAX)
        return -1;
    char copy[CMDLINE_MAX];
    memcpy(copy, cmdline, len + 1);
    char *argv[ARGS_MAX + 1];
    if (split_words(copy, argv) < 0)
        return -1;

    pid_t pid;
    if (posix_spawnp(&pid, argv[0], NULL, NULL, argv, environ) != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    /* Not every C library's posix_spawnp reports a failed exec to the caller:
     * some (and emulators) let the child exit with 127 instead. A program that
     * could not be started must still give a negative result. */
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !program_found(argv[0]))
        return -1;
    return status;
}

void clogger__err(int level, const char *file, const char *func, int line, const char *fmt, ...)
{
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    (void)level;
    syslog(LOG_ERR, "%s (%s:%d %s)", message, file, line, func);
    /* The record is formatted here and written with fputs: printf to an
     * unbuffered stderr formats through a BUFSIZ buffer on the caller's
     * stack, which small threads do not have. */
    char record[sizeof message + 256];
    snprintf(record, sizeof record, "%s (%s:%d %s)\n", message, file, line, func);
    fputs(record, stderr);
}

void *slab_dcalloc(size_t count, size_t size, const char *file, int line)
{
    (void)file;
    (void)line;
    return calloc(count, size);
}

void slab_cbcontext_free(void *ptr, const char *file, int line)
{
    (void)file;
    (void)line;
    free(ptr);
}

char *cstr_strrstr(const char *haystack, const char *needle)
{
    if (haystack == NULL || needle == NULL)
        return NULL;
    if (*needle == '\0')
        return strchr(haystack, '\0');
    char *last = NULL;
    for (char *hit = strstr(haystack, needle); hit != NULL; hit = strstr(hit + 1, needle))
        last = hit;
    return last;
}
