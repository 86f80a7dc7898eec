/* SPDX-License-Identifier: MIT */
/* A caller of the staged library: it must compile, link and load from the
 * staging tree alone. A line type above 11 is refused before anything is
 * written or run, so the call touches nothing on the machine. */
#include <jxqos/jxqos.h>
#include <stdio.h>

/* The header says which release it is, and a caller may build on that. */
#if !defined(JXQOS_VERSION_MAJOR) || !defined(JXQOS_VERSION_MINOR) || !defined(JXQOS_VERSION_PATCH)
#error "jxqos.h lacks its JXQOS_VERSION_* macros"
#elif JXQOS_VERSION_MAJOR != 1
#error "this caller is written for libjxqos.so.1"
#endif

int main(void)
{
    const int major = jxqos_tcqueuemajor_get();
    const int refused = jxqos_setup(12, 0, 0, NULL, NULL, NULL, 0, 0, 0, 0);
    printf("libjxqos %d.%d.%d: major %d, line type 12 gives %d\n", JXQOS_VERSION_MAJOR,
           JXQOS_VERSION_MINOR, JXQOS_VERSION_PATCH, major, refused);
    return major == 16 && refused == -2 ? 0 : 1;
}
