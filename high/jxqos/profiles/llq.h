/* SPDX-License-Identifier: MIT */
// LLQ priority profile: an llq scheduler at the root of the egress software
// device with one class per WAN queue.
#ifndef JXQOS_PROFILES_LLQ_H
#define JXQOS_PROFILES_LLQ_H

#include <cstdint>

namespace jxqos {

class ScriptStream;

// Shapes to no rate: rate and overhead are ignored. Reads the WAN queue list
// as it is at the call.
int llq_setup(const char *dev, uint32_t rate, int32_t overhead);

// The lines this family writes: 0 or the negative result of a failed print.
// The lines of this family as its writers print them; jxqosctl's line model
// reads its shapes of them from these.
constexpr const char *kLlqLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x llq minq 1 maxq 255 default %u\n";
constexpr const char *kLlqClassLine =
    "class %s dev %s parent %x:%x classid %x:%x llq prio %u weight %u\n";

[[nodiscard]] int write_llq(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                            uint32_t parent, uint32_t default_id);
[[nodiscard]] int write_llq_class(ScriptStream *script, const char *cmd, const char *dev,
                                  uint32_t parent, uint32_t classid, uint32_t prio,
                                  uint32_t weight);

}  // namespace jxqos

#endif
