/* SPDX-License-Identifier: MIT */
// PPE shaper trees on the hardware device: a ppetbl root with a four-band
// ppeprio under it, and the LAN profile's priority filters.
#ifndef JXQOS_PROFILES_PPE_H
#define JXQOS_PROFILES_PPE_H

#include <cstdint>

namespace jxqos {

class ScriptStream;

// The root 20:0 and the RED tree whose thresholds follow the rate up to the
// profile's cap. A change rewrites all six lines.
int hw_ppe_large_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_ppe_small_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_ppe_large_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_ppe_small_change(const char *dev, uint32_t rate, int32_t overhead);
// FIFO bands, then a second script steering packet priorities 1 to 8 into them.
int hw_ppe_lan_setup(const char *dev, uint32_t rate, int32_t overhead);

// rate * 1024 / 1600 (rounded down, in 64 bits), capped at red_cap, then
// raised to at least 64000: the floor wins over a cap below it.
uint32_t ppe_red_value(uint32_t rate_kbit, uint32_t red_cap);

// The lines this family writes. The ppetbl line is refused (kInvalid, nothing
// written) for a burst or rate of 0, the LAN priority filter for a priority
// outside 1 to 8. The trees refuse nothing and return 0 when their first line
// was printed, or the negative result of that print; child lines are not
// reported.
// The lines of this family as its writers print them; jxqosctl's line model
// reads its shapes of them from these. The ppeprio line's bands are always
// kPpeBands, the RED lines' avpkt kRedAvpkt, the filter's mask kPriorityMask.
inline constexpr uint32_t kPpeBands = 4;
constexpr const char *kPpetblLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x ppetbl burst %u rate %ukbit\n";
constexpr const char *kPpeprioLine = "qdisc %s dev %s handle %x:%x parent %x:%x ppeprio bands %u\n";
constexpr const char *kPpepfifoBandLine =
    "qdisc %s dev %s handle %x: parent %x:%x ppepfifo limit 10000 %s\n";
constexpr const char *kPpepfifoLine =
    "qdisc %s dev %s handle %x: parent %x:%x ppepfifo limit 100\n";
constexpr const char *kPperedLine =
    "qdisc %s dev %s handle %x: parent %x:%x ppered limit %llu max "
    "%llu avpkt %u probability 1 %s\n";
constexpr const char *kLanPriorityFilterLine =
    "filter %s dev %s parent %x:%x prio %u basic match 'meta(priority mask %#x eq %#x)' action "
    "skbedit priority %x:%x classid %x:%x\n";

[[nodiscard]] int write_ppetbl(ScriptStream *script, const char *cmd, const char *dev,
                               uint32_t handle, uint32_t parent, uint32_t burst,
                               uint32_t rate_kbit);
// Four bands, band 3 the default.
[[nodiscard]] int write_ppeprio_fifo(ScriptStream *script, const char *cmd, const char *dev,
                                     uint32_t handle, uint32_t parent);
[[nodiscard]] int write_ppeprio_red(ScriptStream *script, const char *cmd, const char *dev,
                                    uint32_t handle, uint32_t parent, uint32_t rate_kbit,
                                    uint32_t red_cap);
[[nodiscard]] int write_lan_priority_filter(ScriptStream *script, const char *cmd, const char *dev,
                                            uint32_t parent, uint16_t priority);

}  // namespace jxqos

#endif
