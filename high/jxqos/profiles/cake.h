/* SPDX-License-Identifier: MIT */
// Cake shaper profiles: one cake qdisc at the root of a software device, and
// the tafilter that follows it.
#ifndef JXQOS_PROFILES_CAKE_H
#define JXQOS_PROFILES_CAKE_H

#include <cstdint>

namespace jxqos {

class ScriptStream;

// What distinguishes the cake profiles from each other.
struct CakeFlavour {
    const char *linklayer;
    const char *flow_mode;
    uint8_t ingress;
    uint8_t ack_filter;
    bool shaped;  // false: bandwidth and overhead are 0 whatever the caller passes
};

// clang-format off
inline constexpr CakeFlavour kEgressCake{"noatm", "flows", 0, 0, true};
inline constexpr CakeFlavour kEgressCakeAck{"noatm", "flows", 0, 1, true};
inline constexpr CakeFlavour kEgressCakeAtm{"atm", "flows", 0, 0, true};
inline constexpr CakeFlavour kEgressCakeAtmAck{"atm", "flows", 0, 1, true};
inline constexpr CakeFlavour kIngressCakeUnshaped{"noatm", "flows", 1, 0, false};
inline constexpr CakeFlavour kIngressCakeFair{"noatm", "dual-dsthost", 1, 0, true};
inline constexpr CakeFlavour kIngressCakeFairPtm{"ptm", "dual-dsthost", 1, 0, true};
inline constexpr CakeFlavour kIngressCakeFairAtm{"atm", "dual-dsthost", 1, 0, true};
// clang-format on
// Every flavour, for readers of their words.
inline constexpr const CakeFlavour *kCakeFlavours[] = {
    &kEgressCake,          &kEgressCakeAck,   &kEgressCakeAtm,      &kEgressCakeAtmAck,
    &kIngressCakeUnshaped, &kIngressCakeFair, &kIngressCakeFairPtm, &kIngressCakeFairAtm,
};
// The diffserv word of the flavours' cakes.
constexpr const char *kCakeDiffserv = "plimoserv8";

// A setup writes the cake at 10:0 and then, unless that never reached tc, the
// tafilter under it; a change rewrites the cake alone.
int cake_flavour_setup(const CakeFlavour &flavour, const char *dev, uint32_t rate,
                       int32_t overhead);
int cake_flavour_change(const CakeFlavour &flavour, const char *dev, uint32_t rate,
                        int32_t overhead);

// The two operations of a flavour, as the tables name them.
template <const CakeFlavour &F>
int cake_setup(const char *dev, uint32_t rate, int32_t overhead)
{
    return cake_flavour_setup(F, dev, rate, overhead);
}
template <const CakeFlavour &F>
int cake_change(const char *dev, uint32_t rate, int32_t overhead)
{
    return cake_flavour_change(F, dev, rate, overhead);
}

// The building block of a change, for whatever handle and words it is given.
int cake_qdisc_change(uint32_t handle, const char *dev, uint32_t bandwidth, const char *diffserv,
                      int32_t overhead, const char *linklayer, const char *flow_mode,
                      uint8_t ingress, uint8_t ack_filter);
// The tafilter script: one filter under parent.
int tafilter_setup(const char *dev, uint32_t parent);

// The line of the tafilter: 0 or the negative result of a failed print. Its
// format, which jxqosctl's line model reads its shape of from this.
constexpr const char *kTafilterLine = "filter %s dev %s parent %x:%x tafilter action pass\n";
[[nodiscard]] int write_tafilter(ScriptStream *script, const char *cmd, const char *dev,
                                 uint32_t parent);

}  // namespace jxqos

#endif
