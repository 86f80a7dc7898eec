// LLQ priority profile: an llq scheduler at the root of the egress software
// device with one class per WAN queue.
#ifndef JXQOS_PROFILES_LLQ_H
#define JXQOS_PROFILES_LLQ_H

#include <cstdint>

namespace jxqos {

// Shapes to no rate: rate and overhead are ignored. Reads the WAN queue list
// as it is at the call.
int llq_setup(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
