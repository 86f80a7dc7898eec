// Token-bucket shapers: one tbf, grx_tbf or isisc_tbf at the root of a
// device, some with a single child qdisc under it.
#ifndef JXQOS_PROFILES_TOKEN_BUCKET_H
#define JXQOS_PROFILES_TOKEN_BUCKET_H

#include <cstdint>

#include "tc_script.h"

namespace jxqos {

// Shaper main under the root, a prio child inner under it.
int tbf_prio_setup(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                   uint32_t mpu, const char *priomap, uint32_t bands);
// Rewrite only the shaper line; children made at setup stay.
int tbf_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
               uint32_t mpu);
int grx_tbf_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                   int32_t overhead);

int hw_tbf_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_tbf_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_tbf_prio_wide_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_tbf_prio_wide_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_tbf_prio_narrow_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_tbf_prio_narrow_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_grx_prio_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_grx_prio_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_grx_tbf_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_grx_tbf_change(const char *dev, uint32_t rate, int32_t overhead);
int hw_isisc_tbf_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_isisc_tbf_change(const char *dev, uint32_t rate, int32_t overhead);
int tbf_stab_setup(const char *dev, uint32_t rate, int32_t overhead);
int tbf_stab_change(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
