/* SPDX-License-Identifier: MIT */
/* Development stand-in of the device environment: the revision comes from
 * HULENV_HWREVISION (decimal), read at every call; unset or unreadable is 0. */
#include "hulenv/hulenv.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

int hulenv_hwrevision(void)
{
    const char *text = getenv("HULENV_HWREVISION");
    if (text == NULL || *text == '\0')
        return 0;
    char *end;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return 0;
    return (int)value;
}
