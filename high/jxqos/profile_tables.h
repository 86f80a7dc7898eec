/* SPDX-License-Identifier: MIT */
// The constant tables that decide what shaping a call builds: per platform,
// line type to profile sets; per set, variant to six profile operations.
#ifndef JXQOS_PROFILE_TABLES_H
#define JXQOS_PROFILE_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "operations.h"

namespace jxqos {

struct ProfileOps {
    SetupOp setup_sw;
    SetupOp setup_hw;
    SetupOp change_sw;
    SetupOp change_hw;
    FlushOp flush_sw;
    FlushOp flush_hw;
};

inline constexpr std::size_t kVariantCount = 4;
inline constexpr std::size_t kLineTypeCount = 12;

struct ProfileSet {
    std::array<ProfileOps, kVariantCount> variants;
};

// A line type's entry names its egress set only: the ingress set belongs to
// the line type, not to the platform (ingress_set() below).
struct PlatformEntry {
    const ProfileSet *egress_set;
};

struct PlatformTable {
    std::array<PlatformEntry, kLineTypeCount> entries;
};

// The ingress set of the entry for line_type: the line type's own (none for
// line types 8 to 11) where the entry has an egress set, none where it has
// not.
const ProfileSet *ingress_set(const PlatformEntry &entry, std::size_t line_type);

// A variant's slots from its setup and change operations. The flush slots
// follow from them: teardown wherever a software or hardware setup exists,
// except that a no-op hardware setup is flushed by the no-op.
constexpr ProfileOps shaping(SetupOp setup_sw, SetupOp change_sw, SetupOp setup_hw = nullptr,
                             SetupOp change_hw = nullptr)
{
    const SetupOp noop_setup = noop_operation;
    const FlushOp noop_flush = noop_operation;
    return ProfileOps{
        .setup_sw = setup_sw,
        .setup_hw = setup_hw,
        .change_sw = change_sw,
        .change_hw = change_hw,
        .flush_sw = setup_sw != nullptr ? teardown : nullptr,
        .flush_hw = setup_hw == nullptr      ? nullptr
                    : setup_hw == noop_setup ? noop_flush
                                             : teardown,
    };
}

// A variant with only a hardware shaper.
constexpr ProfileOps hw_shaping(SetupOp setup_hw, SetupOp change_hw)
{
    return shaping(nullptr, nullptr, setup_hw, change_hw);
}

extern const ProfileSet egress_cake_nohw;
extern const ProfileSet egress_cake_atm_nohw;
extern const ProfileSet egress_generic;
extern const ProfileSet egress_generic_atm;
extern const ProfileSet egress_tbf;
extern const ProfileSet egress_tbf_prio_narrow;
extern const ProfileSet egress_tbf_prio_wide;
extern const ProfileSet egress_tbf_stab;
extern const ProfileSet egress_grx_prio;
extern const ProfileSet egress_grx_tbf;
extern const ProfileSet egress_isisc_tbf;
extern const ProfileSet egress_nss_red;
extern const ProfileSet egress_nss_prio_red;
extern const ProfileSet egress_nss_prio_codel;
extern const ProfileSet egress_ppe_small;
extern const ProfileSet egress_ppe_large;
extern const ProfileSet egress_ppe_lan;
extern const ProfileSet egress_dscp_marking;
extern const ProfileSet ingress_generic;
extern const ProfileSet ingress_generic_ptm;
extern const ProfileSet ingress_generic_atm;

extern const PlatformTable platform_rev_a;
extern const PlatformTable platform_rev_b;
extern const PlatformTable platform_rev_c;
extern const PlatformTable platform_airoha;
extern const PlatformTable platform_brcm;
extern const PlatformTable platform_dakota;
extern const PlatformTable platform_grx;
extern const PlatformTable platform_isisc;
extern const PlatformTable platform_nss;
extern const PlatformTable platform_ppe;
extern const PlatformTable platform_generic;

}  // namespace jxqos

#endif
