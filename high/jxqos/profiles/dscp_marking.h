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
[[nodiscard]] int write_clsact(ScriptStream *script, const char *cmd, const char *dev);
[[nodiscard]] int write_dscp_filter_v4(ScriptStream *script, const char *cmd, const char *dev,
                                       uint32_t parent, uint16_t priority);
[[nodiscard]] int write_dscp_filter_v6(ScriptStream *script, const char *cmd, const char *dev,
                                       uint32_t parent, uint16_t priority);

}  // namespace jxqos

#endif
