// DSCP marking: a clsact qdisc on the egress device and filters on its egress
// hook that rewrite the DSCP bits by packet priority. No shaper.
#ifndef JXQOS_PROFILES_DSCP_MARKING_H
#define JXQOS_PROFILES_DSCP_MARKING_H

#include <cstdint>

namespace jxqos {

// Rate and overhead are ignored: the marking does not depend on them.
int dscp_marking_setup(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
