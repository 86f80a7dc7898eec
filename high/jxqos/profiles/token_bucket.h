/* SPDX-License-Identifier: MIT */
// Token-bucket shapers: one tbf, grx_tbf or isisc_tbf at the root of a
// device, some with a single child qdisc under it.
#ifndef JXQOS_PROFILES_TOKEN_BUCKET_H
#define JXQOS_PROFILES_TOKEN_BUCKET_H

#include <cstdint>

#include "tc_handle.h"

namespace jxqos {

class ScriptStream;

// A tbf profile: the shaper at handles.main with its burst, and a prio child
// at handles.inner (one band per WAN queue) or none.
struct TbfShape {
    QosHandles handles;
    uint32_t burst;
    bool prio_child;
};
// clang-format off
inline constexpr TbfShape kHwTbf{.handles = {}, .burst = 3200, .prio_child = false};
inline constexpr TbfShape kTbfPrioWide{.handles = {.main = tc_handle(0x2, 1)}, .burst = 10000, .prio_child = true};
inline constexpr TbfShape kTbfPrioNarrow{.handles = {.main = tc_handle(0x2, 2)}, .burst = 4800, .prio_child = true};
// clang-format on

// A grx_tbf profile: its burst, and a grx_prio child or none.
struct GrxShape {
    uint32_t burst;
    bool prio_child;
};
inline constexpr GrxShape kGrxPrio{.burst = 3200, .prio_child = true};
inline constexpr GrxShape kGrxTbf{.burst = 4800, .prio_child = false};

int tbf_shape_setup(const TbfShape &shape, const char *dev, uint32_t rate);
int tbf_shape_change(const TbfShape &shape, const char *dev, uint32_t rate);
int grx_shape_setup(const GrxShape &shape, const char *dev, uint32_t rate, int32_t overhead);
int grx_shape_change(const GrxShape &shape, const char *dev, uint32_t rate, int32_t overhead);

// The operations of one shape. A change rewrites only the shaper line;
// children made at setup stay. The tbf profiles take no overhead.
template <const TbfShape &S>
int tbf_shaper_setup(const char *dev, uint32_t rate, int32_t)
{
    return tbf_shape_setup(S, dev, rate);
}
template <const TbfShape &S>
int tbf_shaper_change(const char *dev, uint32_t rate, int32_t)
{
    return tbf_shape_change(S, dev, rate);
}
template <const GrxShape &S>
int grx_shaper_setup(const char *dev, uint32_t rate, int32_t overhead)
{
    return grx_shape_setup(S, dev, rate, overhead);
}
template <const GrxShape &S>
int grx_shaper_change(const char *dev, uint32_t rate, int32_t overhead)
{
    return grx_shape_change(S, dev, rate, overhead);
}

int hw_isisc_tbf_setup(const char *dev, uint32_t rate, int32_t overhead);
int hw_isisc_tbf_change(const char *dev, uint32_t rate, int32_t overhead);
int tbf_stab_setup(const char *dev, uint32_t rate, int32_t overhead);
int tbf_stab_change(const char *dev, uint32_t rate, int32_t overhead);

// The building blocks, for whatever handles, burst, mpu and map they are given.
// Shaper main under the root, a prio child inner under it.
int tbf_prio_setup(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                   uint32_t mpu, const char *priomap, uint32_t bands);
int tbf_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
               uint32_t mpu);
int grx_tbf_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                   int32_t overhead);

// The lines this family writes: 0, the negative result of a failed print, or
// kInvalid for a burst or rate of 0 (nothing is written then).
// The lines of this family as its writers print them, and the fixed values
// they print; jxqosctl's line model reads its shapes of them from these.
constexpr const char *kTbfPrioMap = "7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7";
constexpr const char *kGrxPrioMap = "7 1 2 3 4 5 6 7 8 8 8 8 8 8 8 8";
constexpr const char *kStabLinklayer = "ethernet";
constexpr const char *kGrxTbfLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x grx_tbf limit %u burst %u overhead %u rate %ukbit\n";
constexpr const char *kIsiscTbfLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x isisc_tbf burst %u rate %ukbit\n";
constexpr const char *kPrioLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x prio bands %u priomap %s\n";
constexpr const char *kGrxPrioLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x grx_prio priomap %s\n";
constexpr const char *kTbfStabLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x stab linklayer %s overhead %d tsize 100 mtu %u "
    "mpu %u tbf latency %ums burst %u mtu %u mpu %u rate %ukbit\n";
constexpr const char *kTbfLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x tbf latency %ums burst %u mtu %u mpu %u rate "
    "%ukbit\n";
[[nodiscard]] int write_tbf_stab(ScriptStream *script, const char *cmd, const char *dev,
                                 uint32_t handle, uint32_t parent, const char *linklayer,
                                 int32_t overhead, uint32_t mtu, uint32_t mpu, uint32_t latency_ms,
                                 uint32_t burst, uint32_t rate_kbit);
[[nodiscard]] int write_tbf(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                            uint32_t parent, uint32_t mtu, uint32_t mpu, uint32_t latency_ms,
                            uint32_t burst, uint32_t rate_kbit);
[[nodiscard]] int write_grx_tbf(ScriptStream *script, const char *cmd, const char *dev,
                                uint32_t handle, uint32_t parent, uint32_t limit, uint32_t burst,
                                uint32_t rate_kbit, int32_t overhead);
[[nodiscard]] int write_isisc_tbf(ScriptStream *script, const char *cmd, const char *dev,
                                  uint32_t handle, uint32_t parent, uint32_t burst,
                                  uint32_t rate_kbit);
// These two refuse nothing.
[[nodiscard]] int write_prio(ScriptStream *script, const char *cmd, const char *dev,
                             uint32_t handle, uint32_t parent, uint32_t bands, const char *priomap);
[[nodiscard]] int write_grx_prio(ScriptStream *script, const char *cmd, const char *dev,
                                 uint32_t handle, uint32_t parent, const char *priomap);

}  // namespace jxqos

#endif
