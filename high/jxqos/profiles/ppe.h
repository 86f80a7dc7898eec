// PPE shaper trees on the hardware device: a ppetbl root with a four-band
// ppeprio under it, and the LAN profile's priority filters.
#ifndef JXQOS_PROFILES_PPE_H
#define JXQOS_PROFILES_PPE_H

#include <cstdint>

#include "tc_script.h"

namespace jxqos {

// The root (handles.main) and the RED tree (handles.inner) whose thresholds
// follow the rate up to red_cap. A change rewrites all six lines.
int ppe_tree_setup(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                   uint32_t red_cap);
int ppe_tree_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                    uint32_t red_cap);

int hw_ppe_large_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_ppe_small_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_ppe_large_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_ppe_small_change(const char *dev, uint32_t rate, int32_t overhead);
// FIFO bands, then a second script steering packet priorities 1 to 8 into them.
int hw_ppe_lan_setup(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
