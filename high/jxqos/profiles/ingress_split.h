/* SPDX-License-Identifier: MIT */
// Ingress split: an htb tree on the ingress software device that gives the
// default traffic its guaranteed share of the rate and the guest network a
// class of its own, each leaf borrowing up to the whole rate.
#ifndef JXQOS_PROFILES_INGRESS_SPLIT_H
#define JXQOS_PROFILES_INGRESS_SPLIT_H

#include <cstdint>

namespace jxqos {

class ScriptStream;

int ingress_split_setup(const char *dev, uint32_t rate, int32_t overhead);
int ingress_split_change(const char *dev, uint32_t rate, int32_t overhead);

// The lines this family writes: 0 or the negative result of a failed print.
// The lines of this family as its writers print them; jxqosctl's line model
// reads its shapes of them from these.
// The guest class's cake: no diffserv classes.
constexpr const char *kGuestDiffserv = "besteffort";
constexpr const char *kHtbLine = "qdisc %s dev %s handle %x:%x parent %x:%x htb default %u\n";
constexpr const char *kHtbClassLine =
    "class %s dev %s classid %x:%x parent %x:%x htb rate %ukbit overhead %u ceil %ukbit burst %ub\n";

[[nodiscard]] int write_htb(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                            uint32_t parent, uint32_t default_minor);
[[nodiscard]] int write_htb_class(ScriptStream *script, const char *cmd, const char *dev,
                                  uint32_t classid, uint32_t parent, uint32_t rate_kbit,
                                  uint32_t ceil_kbit, uint32_t burst, int32_t overhead);

}  // namespace jxqos

#endif
