// SPDX-License-Identifier: MIT
#include "profile_tables.h"

#include <array>
#include <initializer_list>

#include "profiles/cake.h"
#include "profiles/dscp_marking.h"
#include "profiles/ingress_split.h"
#include "profiles/llq.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "profiles/token_bucket.h"

namespace jxqos {

int noop_operation(const char *, uint32_t, int32_t) { return 0; }
int noop_operation(const char *) { return 0; }

// Variant 0 is always empty: no shaping on that side.
constexpr ProfileOps kNoShaping{};

namespace {

// The egress sets of most platforms: cake in variant 1, cake with the ACK
// filter in variant 3, each beside the platform's hardware shaper.
constexpr ProfileSet egress_cake_beside(SetupOp setup_hw, SetupOp change_hw)
{
    return {{
        kNoShaping,
        shaping(cake_setup<kEgressCake>, cake_change<kEgressCake>, setup_hw, change_hw),
        kNoShaping,
        shaping(cake_setup<kEgressCakeAck>, cake_change<kEgressCakeAck>, setup_hw, change_hw),
    }};
}

// The same with the ATM link layer.
constexpr ProfileSet egress_cake_atm_beside(SetupOp setup_hw, SetupOp change_hw)
{
    return {{
        kNoShaping,
        shaping(cake_setup<kEgressCakeAtm>, cake_change<kEgressCakeAtm>, setup_hw, change_hw),
        kNoShaping,
        shaping(cake_setup<kEgressCakeAtmAck>, cake_change<kEgressCakeAtmAck>, setup_hw, change_hw),
    }};
}

// Sets with one kind of shaping only, in variant 1.
constexpr ProfileSet variant_one(const ProfileOps &ops)
{
    return {{kNoShaping, ops, kNoShaping, kNoShaping}};
}

}  // namespace

// The hardware shaper of these platforms needs nothing from the library, but
// a hardware device may be passed: its calls succeed without writing anything.
constexpr ProfileSet egress_cake_nohw = egress_cake_beside(noop_operation, noop_operation);
constexpr ProfileSet egress_cake_atm_nohw = egress_cake_atm_beside(noop_operation, noop_operation);

constexpr ProfileSet egress_generic{{
    kNoShaping,
    shaping(cake_setup<kEgressCake>, cake_change<kEgressCake>),
    shaping(llq_setup, nullptr),  // priority tree, no rate to change
    shaping(cake_setup<kEgressCakeAck>, cake_change<kEgressCakeAck>),
}};
constexpr ProfileSet egress_generic_atm = egress_cake_atm_beside(nullptr, nullptr);

constexpr ProfileSet egress_tbf =
    egress_cake_beside(tbf_shaper_setup<kHwTbf>, tbf_shaper_change<kHwTbf>);
constexpr ProfileSet egress_tbf_prio_narrow =
    egress_cake_beside(tbf_shaper_setup<kTbfPrioNarrow>, tbf_shaper_change<kTbfPrioNarrow>);
constexpr ProfileSet egress_tbf_prio_wide =
    egress_cake_beside(tbf_shaper_setup<kTbfPrioWide>, tbf_shaper_change<kTbfPrioWide>);
constexpr ProfileSet egress_tbf_stab = variant_one(shaping(tbf_stab_setup, tbf_stab_change));
constexpr ProfileSet egress_grx_prio =
    egress_cake_beside(grx_shaper_setup<kGrxPrio>, grx_shaper_change<kGrxPrio>);
constexpr ProfileSet egress_grx_tbf =
    variant_one(hw_shaping(grx_shaper_setup<kGrxTbf>, grx_shaper_change<kGrxTbf>));
constexpr ProfileSet egress_isisc_tbf =
    variant_one(hw_shaping(hw_isisc_tbf_setup, hw_isisc_tbf_change));

constexpr ProfileSet egress_nss_red =
    variant_one(hw_shaping(hw_nss_red_setup, hw_nss_change_accel));
constexpr ProfileSet egress_nss_prio_red =
    egress_cake_beside(hw_nss_prio_red_setup, hw_nss_change_accel);
constexpr ProfileSet egress_nss_prio_codel =
    egress_cake_beside(hw_nss_prio_codel_setup, hw_nss_change_noaccel);

constexpr ProfileSet egress_ppe_small = egress_cake_beside(hw_ppe_small_setup, hw_ppe_small_change);
constexpr ProfileSet egress_ppe_large = egress_cake_beside(hw_ppe_large_setup, hw_ppe_large_change);
// The LAN tree has FIFO bands, but a rate change rewrites it as the large
// RED tree.
constexpr ProfileSet egress_ppe_lan =
    variant_one(hw_shaping(hw_ppe_lan_setup, hw_ppe_large_change));

// Marking, no rate to change.
constexpr ProfileSet egress_dscp_marking = variant_one(shaping(dscp_marking_setup, nullptr));

namespace {

// Every ingress set: unshaped cake, shaped cake with the set's link layer,
// the ingress split; no hardware slot.
constexpr ProfileSet ingress_cake_then_split(SetupOp fair_setup, SetupOp fair_change)
{
    return {{
        kNoShaping,
        shaping(cake_setup<kIngressCakeUnshaped>, cake_change<kIngressCakeUnshaped>),
        shaping(fair_setup, fair_change),
        shaping(ingress_split_setup, ingress_split_change),
    }};
}

}  // namespace

constexpr ProfileSet ingress_generic =
    ingress_cake_then_split(cake_setup<kIngressCakeFair>, cake_change<kIngressCakeFair>);
constexpr ProfileSet ingress_generic_ptm =
    ingress_cake_then_split(cake_setup<kIngressCakeFairPtm>, cake_change<kIngressCakeFairPtm>);
constexpr ProfileSet ingress_generic_atm =
    ingress_cake_then_split(cake_setup<kIngressCakeFairAtm>, cake_change<kIngressCakeFairAtm>);

namespace {

// clang-format off
// The ingress set of each line type, for every entry that has an egress set.
constexpr std::array<const ProfileSet *, kLineTypeCount> kIngressByLineType{
    nullptr, nullptr,
    &ingress_generic, &ingress_generic, &ingress_generic,  // 2, 3, 4
    &ingress_generic_atm,                                  // 5
    &ingress_generic_ptm,                                  // 6
    &ingress_generic,                                      // 7
    nullptr, nullptr, nullptr, nullptr,                    // 8 to 11: egress only
};
// clang-format on

// One line type a platform fills, and the egress set it gets there.
struct LineSets {
    std::size_t line_type;
    const ProfileSet *egress;
};

// Not constexpr: a table that names a line type twice, or one above 11, calls
// it and so fails to compile.
inline void line_type_named_twice_or_out_of_range() {}

// A platform from the line types it fills; the others hold no set.
constexpr PlatformTable platform(std::initializer_list<LineSets> lines)
{
    PlatformTable table{};
    for (const LineSets &line : lines) {
        if (line.line_type >= kLineTypeCount || table.entries[line.line_type].egress_set != nullptr)
            line_type_named_twice_or_out_of_range();
        table.entries[line.line_type] = {line.egress};
    }
    return table;
}

}  // namespace

const ProfileSet *ingress_set(const PlatformEntry &entry, std::size_t line_type)
{
    return entry.egress_set != nullptr ? kIngressByLineType[line_type] : nullptr;
}

// Line type: egress set.
constexpr PlatformTable platform_rev_a = platform({
    {2, &egress_tbf_prio_narrow},
    {3, &egress_tbf_prio_wide},
    {4, &egress_generic},
    {10, &egress_tbf_stab},
});
constexpr PlatformTable platform_rev_b = platform({
    {2, &egress_nss_prio_red},
    {3, &egress_nss_prio_red},
    {4, &egress_nss_prio_red},
    {7, &egress_generic},
    {10, &egress_nss_red},
});
constexpr PlatformTable platform_rev_c = platform({
    {2, &egress_ppe_large},
    {3, &egress_ppe_large},
    {4, &egress_ppe_large},
    {5, &egress_generic_atm},
    {6, &egress_generic},
    {7, &egress_generic},
    {10, &egress_ppe_lan},
    {11, &egress_dscp_marking},
});
constexpr PlatformTable platform_airoha = platform({
    {2, &egress_cake_nohw},
    {3, &egress_cake_nohw},
    {4, &egress_cake_nohw},
    {7, &egress_generic},
});
constexpr PlatformTable platform_brcm = platform({
    {2, &egress_cake_nohw},
    {5, &egress_cake_atm_nohw},
    {6, &egress_cake_nohw},
    {7, &egress_generic},
});
constexpr PlatformTable platform_dakota = platform({
    {2, &egress_tbf},
    {5, &egress_generic_atm},
    {6, &egress_generic},
    {7, &egress_generic},
});
constexpr PlatformTable platform_grx = platform({
    {2, &egress_grx_prio},
    {5, &egress_generic_atm},
    {6, &egress_grx_prio},
    {7, &egress_generic},
    {10, &egress_grx_tbf},
});
constexpr PlatformTable platform_isisc = platform({
    {2, &egress_ppe_small},
    {3, &egress_ppe_small},
    {4, &egress_ppe_small},
    {5, &egress_generic_atm},
    {6, &egress_generic},
    {7, &egress_generic},
    {10, &egress_isisc_tbf},
});
constexpr PlatformTable platform_nss = platform({
    {2, &egress_nss_prio_codel},
    {5, &egress_generic_atm},
    {6, &egress_generic},
    {7, &egress_generic},
    {10, &egress_tbf_stab},
});
constexpr PlatformTable platform_ppe = platform({
    {2, &egress_ppe_small},
    {3, &egress_ppe_small},
    {4, &egress_ppe_small},
    {5, &egress_generic_atm},
    {6, &egress_generic},
    {7, &egress_generic},
    {11, &egress_dscp_marking},
});
constexpr PlatformTable platform_generic = platform({
    {2, &egress_generic},
    {3, &egress_generic},
    {4, &egress_generic},
    {5, &egress_generic_atm},
    {6, &egress_generic},
    {7, &egress_generic},
});

}  // namespace jxqos
