/* SPDX-License-Identifier: MIT */
/* Development stand-in of the configuration library: a probe answers 1 when
 * JXCONF_QOS_ENGINE, read at every call, names its engine. The variable holds
 * one engine name or several separated by commas ("nss,ppe"). */
#include "jxconf/jxconf.h"

#include <stdlib.h>
#include <string.h>

static int engine_named(const char *engine)
{
    const char *list = getenv("JXCONF_QOS_ENGINE");
    if (list == NULL)
        return 0;
    size_t len = strlen(engine);
    for (const char *p = list;;) {
        const char *comma = strchr(p, ',');
        size_t word = comma ? (size_t)(comma - p) : strlen(p);
        if (word == len && memcmp(p, engine, len) == 0)
            return 1;
        if (comma == NULL)
            return 0;
        p = comma + 1;
    }
}

int jxconf_airoha_qos_supported(void) { return engine_named("airoha"); }
int jxconf_brcm_qos_supported(void) { return engine_named("brcm"); }
int jxconf_dakota_qos_supported(void) { return engine_named("dakota"); }
int jxconf_grx_qos_supported(void) { return engine_named("grx"); }
int jxconf_isisc_qos_supported(void) { return engine_named("isisc"); }
int jxconf_nss_qos_supported(void) { return engine_named("nss"); }
int jxconf_ppe_qos_supported(void) { return engine_named("ppe"); }
