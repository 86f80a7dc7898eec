/* SPDX-License-Identifier: MIT */
/* Utility calls of the router platform: command runner, logging, storage, text search. */
#ifndef TZOCSOCK_TZOCSOCK_H
#define TZOCSOCK_TZOCSOCK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the command line without a shell: split at blanks, the program is looked
 * up on PATH. Returns the child's raw wait status, or a negative value when the
 * program cannot be started. */
int system_no_sh(const char *cmdline);

/* Logs one error record. */
void clogger__err(int level, const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Zero-filled storage of count * size bytes, or null. */
void *slab_dcalloc(size_t count, size_t size, const char *file, int line);
void slab_cbcontext_free(void *ptr, const char *file, int line);

/* The last occurrence of needle in haystack, or null. */
char *cstr_strrstr(const char *haystack, const char *needle);

#ifdef __cplusplus
}
#endif

#endif
