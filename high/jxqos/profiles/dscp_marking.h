/* SPDX-License-Identifier: MIT */
// DSCP marking: a clsact qdisc on the egress device and filters on its egress
// hook that rewrite the DSCP bits by packet priority. No shaper.
#ifndef JXQOS_PROFILES_DSCP_MARKING_H
#define JXQOS_PROFILES_DSCP_MARKING_H

#include <cstdint>

namespace jxqos {

class ScriptStream;

// Rate and overhead are ignored: the marking does not depend on them.
int dscp_marking_setup(const char *dev, uint32_t rate, int32_t overhead);

// The lines this family writes: 0 or the negative result of a failed print;
// the filters refuse a priority outside 1 to 8 with kInvalid (nothing is
// written then).
// The lines of this family as its writers print them; jxqosctl's line model
// reads its shapes of them from these. The match's mask is always
// kPriorityMask, and each filter keeps the bits of its retain value.
inline constexpr uint32_t kDscpRetainV4 = 0xfc;   // the DSCP bits of the IPv4 DS field
inline constexpr uint32_t kDscpRetainV6 = 0xfc0;  // the DSCP bits of the IPv6 traffic class
constexpr const char *kClsactLine = "qdisc %s dev %s clsact\n";
constexpr const char *kDscpFilterV4Line =
    "filter %s dev %s parent %x:%x prio %u protocol ip basic match 'meta(priority mask %#x eq "
    "%#x)' action pedit ex munge ip dsfield set %#x retain %#x pipe csum ip\n";
constexpr const char *kDscpFilterV6Line =
    "filter %s dev %s parent %x:%x prio %u protocol ipv6 basic match 'meta(priority mask %#x eq "
    "%#x)' action pedit ex munge offset 0 u16 set %#x retain %#x\n";

[[nodiscard]] int write_clsact(ScriptStream *script, const char *cmd, const char *dev);
[[nodiscard]] int write_dscp_filter_v4(ScriptStream *script, const char *cmd, const char *dev,
                                       uint32_t parent, uint16_t priority);
[[nodiscard]] int write_dscp_filter_v6(ScriptStream *script, const char *cmd, const char *dev,
                                       uint32_t parent, uint16_t priority);

}  // namespace jxqos

#endif
