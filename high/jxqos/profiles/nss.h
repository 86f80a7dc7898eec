/* SPDX-License-Identifier: MIT */
// NSS shaper trees on the hardware device: an nsstbl root 20:0 with an nssprio
// tree (one child per WAN queue) or a single nssred under it.
#ifndef JXQOS_PROFILES_NSS_H
#define JXQOS_PROFILES_NSS_H

#include <cstdint>

#include "jxqos_queue.h"

namespace jxqos {

class ScriptStream;

int hw_nss_prio_codel_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_prio_red_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_red_setup(const char *dev, uint32_t rate, int32_t overhead);
// Rewrite the root nsstbl with a new rate; the children keep what the setup wrote.
int hw_nss_change_noaccel(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_change_accel(const char *dev, uint32_t rate, int32_t overhead);

inline constexpr uint32_t kNssRedLimitCap = 256000;

// rate * 1024 / 1600 (rounded down), taken in 64 bits so that no rate wraps:
// every rate from 400000 kbit/s up gets the cap, however large.
uint32_t nss_red_limit(uint32_t rate_kbit);

// The lines this family writes. The nsstbl line is refused (kInvalid, nothing
// written) for a burst or rate of 0. The others refuse nothing and return 0
// when their first line was printed, or the negative result of that print;
// child lines are not reported.
// The lines of this family as its writers print them; jxqosctl's line model
// reads its shapes of them from these. The avpkt of the RED lines is always
// kRedAvpkt.
constexpr const char *kNsstblLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x nsstbl burst %u rate %ukbit accel_mode %u\n";
constexpr const char *kNssredLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x nssred limit %llu "
    "max %llu avpkt %u probability 1 %s\n";
constexpr const char *kNssprioLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x nssprio bands %u accel_mode %u\n";
constexpr const char *kNssredChildLine =
    "qdisc %s dev %s handle %x: parent %x:%x nssred limit "
    "%llu max %llu avpkt %u probability 1 %s\n";
constexpr const char *kNsspfifoAccelLine =
    "qdisc %s dev %s handle %x: parent %x:%x nsspfifo limit 100 accel_mode %u\n";
constexpr const char *kNssfqCodelLine =
    "qdisc %s dev %s handle %x: parent %x:%x nssfq_codel limit 1000 target 15ms interval 100ms "
    "flows 1024 quantum %d %s\n";
constexpr const char *kNsspfifoLine =
    "qdisc %s dev %s handle %x: parent %x:%x nsspfifo limit 100\n";

[[nodiscard]] int write_nsstbl(ScriptStream *script, const char *cmd, const char *dev,
                               uint32_t handle, uint32_t parent, uint32_t burst, uint32_t rate_kbit,
                               uint32_t accel_mode);
[[nodiscard]] int write_nssred(ScriptStream *script, const char *cmd, const char *dev,
                               uint32_t handle, uint32_t parent, uint32_t rate_kbit,
                               uint8_t set_default);
// One nssprio band per entry of the list; an AQM entry gets an nssred child,
// any other entry an nsspfifo child. Only an AQM child of the list's default
// id carries the default mark.
[[nodiscard]] int write_nssprio_red(ScriptStream *script, const char *cmd, const char *dev,
                                    uint32_t handle, uint32_t parent, uint32_t rate_kbit,
                                    const QueueList &queue_list, uint32_t accel_mode);
[[nodiscard]] int write_nssprio_codel(ScriptStream *script, const char *cmd, const char *dev,
                                      uint32_t handle, uint32_t parent, int32_t quantum,
                                      const QueueList &queue_list, uint32_t accel_mode);

}  // namespace jxqos

#endif
