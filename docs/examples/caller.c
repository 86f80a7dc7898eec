/* SPDX-License-Identifier: MIT */
/* A management process's use of libjxqos, in the order the calls come: the
 * queue lists and the guest prefix first, a setup when the WAN connection
 * comes up, a change when its rate changes and a flush when it goes down.
 *
 *   cc caller.c $(pkg-config --cflags --libs jxqos) -o caller
 *   ./caller LINE_TYPE WAN_DEV HW_DEV KBIT
 *
 * sets up egress variant 1 of LINE_TYPE at KBIT kbit/s on the WAN device
 * (its software shaper) and the accelerator's device (its hardware shaper),
 * changes it to 90 % of that rate and removes it; a device given as "-" is
 * none, and the library makes no call for it. Run it as root with the
 * router's tc on PATH: it writes its scripts under /var and runs them. What
 * tc refused is not returned but logged through the platform's logger.
 *
 * On a machine with a stock kernel and tc (and the stand-ins of
 * jxqos-platform-standins), as root, with a device eth1:
 *
 *   JXCONF_QOS_ENGINE=dakota ./caller 2 - eth1 20000
 *
 * The stand-ins take the engine from JXCONF_QOS_ENGINE, and the dakota
 * table's line type 2 gives the hardware device a token bucket, a kind every
 * stock kernel has: each call returns 0 and nothing is logged. Run as
 * "./caller 2 eth0 eth1 20000" on the default platform, the calls return 0
 * all the same, but the WAN device's cake line asks for the platform's own
 * cake (its "plimoserv8" preset and "tzo-ack-clfy" option) and its
 * "tafilter" filter, which only the router's kernel and tc know: a stock tc
 * refuses them ("What is "plimoserv8"?", "Unknown filter "tafilter"") and the
 * library logs the failed step. */
#include <jxqos/jxqos.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every call gives 0 once dispatched; anything else is a mistake of ours. */
static int report(const char *call, int result)
{
    printf("%s returned %d\n", call, result);
    return result != 0;
}

static const char *device(const char *arg) { return strcmp(arg, "-") == 0 ? NULL : arg; }

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s LINE_TYPE WAN_DEV HW_DEV KBIT\n", argv[0]);
        return 2;
    }
    const uint32_t line_type = (uint32_t)strtoul(argv[1], NULL, 10);
    const char *wan = device(argv[2]);
    const char *hw = device(argv[3]);
    const uint32_t kbit = (uint32_t)strtoul(argv[4], NULL, 10);
    const int32_t overhead = 18; /* bytes each packet carries on the line */
    int failed = 0;

    /* Before the setup: the WAN queues (id, priority, weight, AQM, default)
     * that the priority trees read, and the guest network the ingress split
     * gives a class of its own. */
    jxqos_wanqueues_flush();
    failed |= report("jxqos_wanqueues_add", jxqos_wanqueues_add(1, 1, 70, 1, 1));
    failed |= report("jxqos_wanqueues_add", jxqos_wanqueues_add(2, 2, 30, 1, 0));
    jxqos_set_guestnet_info("192.168.2.0/24", NULL);

    /* The connection is up: egress variant 1, no ingress shaping. */
    failed |=
        report("jxqos_setup", jxqos_setup(line_type, 1, 0, wan, hw, NULL, kbit, overhead, 0, 0));
    /* The line's rate dropped: the same line type, variants and devices. */
    failed |= report("jxqos_change",
                     jxqos_change(line_type, 1, 0, wan, hw, NULL, kbit / 10 * 9, overhead, 0, 0));
    /* The connection is down. */
    failed |= report("jxqos_flush", jxqos_flush(line_type, 1, 0, wan, hw, NULL));
    printf("the WAN queues appear below tc major %d\n", jxqos_tcqueuemajor_get());
    return failed;
}
