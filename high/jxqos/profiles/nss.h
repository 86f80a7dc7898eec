// NSS shaper trees on the hardware device: an nsstbl root 20:0 with an nssprio
// tree (one child per WAN queue) or a single nssred under it.
#ifndef JXQOS_PROFILES_NSS_H
#define JXQOS_PROFILES_NSS_H

#include <cstdint>

#include "tc_script.h"

namespace jxqos {

// Rewrites the root nsstbl (handles.main under the root) with a new rate; the
// children keep what the setup wrote.
int nsstbl_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                  uint32_t accel_mode);

int hw_nss_prio_codel_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_prio_red_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_red_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_change_noaccel(const char *dev, uint32_t rate, int32_t overhead);
int hw_nss_change_accel(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
