/* A caller of the staged library: it must compile, link and load from the
 * staging tree alone. A line type above 11 is refused before anything is
 * written or run, so the call touches nothing on the machine. */
#include <jxqos/jxqos.h>
#include <stdio.h>

int main(void)
{
    const int major = jxqos_tcqueuemajor_get();
    const int refused = jxqos_setup(12, 0, 0, NULL, NULL, NULL, 0, 0, 0, 0);
    printf("major %d, line type 12 gives %d\n", major, refused);
    return major == 16 && refused == -2 ? 0 : 1;
}
