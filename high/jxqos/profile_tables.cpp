#include "profile_tables.h"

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

// The hardware shaper of these platforms needs nothing from the library, but
// a hardware device may be passed: its calls succeed without writing anything.
constexpr ProfileSet egress_cake_nohw{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, noop_operation, noop_operation),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change, noop_operation, noop_operation),
}};

constexpr ProfileSet egress_cake_atm_nohw{{
    kNoShaping,
    shaping(egress_cake_atm_setup, egress_cake_atm_change, noop_operation, noop_operation),
    kNoShaping,
    shaping(egress_cake_atm_ack_setup, egress_cake_atm_ack_change, noop_operation, noop_operation),
}};

constexpr ProfileSet egress_generic{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change),
    shaping(llq_setup, nullptr),  // priority tree, no rate to change
    shaping(egress_cake_ack_setup, egress_cake_ack_change),
}};

constexpr ProfileSet egress_generic_atm{{
    kNoShaping,
    shaping(egress_cake_atm_setup, egress_cake_atm_change),
    kNoShaping,
    shaping(egress_cake_atm_ack_setup, egress_cake_atm_ack_change),
}};

constexpr ProfileSet egress_tbf{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_tbf_setup, hw_tbf_change),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change, hw_tbf_setup, hw_tbf_change),
}};

constexpr ProfileSet egress_tbf_prio_narrow{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change,
            hw_tbf_prio_narrow_setup, hw_tbf_prio_narrow_change),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change,
            hw_tbf_prio_narrow_setup, hw_tbf_prio_narrow_change),
}};

constexpr ProfileSet egress_tbf_prio_wide{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_tbf_prio_wide_setup, hw_tbf_prio_wide_change),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change,
            hw_tbf_prio_wide_setup, hw_tbf_prio_wide_change),
}};

constexpr ProfileSet egress_tbf_stab{{
    kNoShaping,
    shaping(tbf_stab_setup, tbf_stab_change),
    kNoShaping,
    kNoShaping,
}};

constexpr ProfileSet egress_grx_prio{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_grx_prio_setup, hw_grx_prio_change),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change, hw_grx_prio_setup, hw_grx_prio_change),
}};

constexpr ProfileSet egress_grx_tbf{{
    kNoShaping,
    hw_shaping(hw_grx_tbf_setup, hw_grx_tbf_change),
    kNoShaping,
    kNoShaping,
}};

constexpr ProfileSet egress_isisc_tbf{{
    kNoShaping,
    hw_shaping(hw_isisc_tbf_setup, hw_isisc_tbf_change),
    kNoShaping,
    kNoShaping,
}};

constexpr ProfileSet egress_nss_red{{
    kNoShaping,
    hw_shaping(hw_nss_red_setup, hw_nss_change_accel),
    kNoShaping,
    kNoShaping,
}};

constexpr ProfileSet egress_nss_prio_red{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_nss_prio_red_setup, hw_nss_change_accel),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change,
            hw_nss_prio_red_setup, hw_nss_change_accel),
}};

constexpr ProfileSet egress_nss_prio_codel{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_nss_prio_codel_setup, hw_nss_change_noaccel),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change,
            hw_nss_prio_codel_setup, hw_nss_change_noaccel),
}};

constexpr ProfileSet egress_ppe_small{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_ppe_small_setup, hw_ppe_small_change),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change, hw_ppe_small_setup, hw_ppe_small_change),
}};

constexpr ProfileSet egress_ppe_large{{
    kNoShaping,
    shaping(egress_cake_setup, egress_cake_change, hw_ppe_large_setup, hw_ppe_large_change),
    kNoShaping,
    shaping(egress_cake_ack_setup, egress_cake_ack_change, hw_ppe_large_setup, hw_ppe_large_change),
}};

// The LAN tree has FIFO bands, but a rate change rewrites it as the large
// RED tree.
constexpr ProfileSet egress_ppe_lan{{
    kNoShaping,
    hw_shaping(hw_ppe_lan_setup, hw_ppe_large_change),
    kNoShaping,
    kNoShaping,
}};

constexpr ProfileSet egress_dscp_marking{{
    kNoShaping,
    shaping(dscp_marking_setup, nullptr),  // marking, no rate to change
    kNoShaping,
    kNoShaping,
}};

constexpr ProfileSet ingress_generic{{
    kNoShaping,
    shaping(ingress_cake_unshaped_setup, ingress_cake_unshaped_change),
    shaping(ingress_cake_fair_setup, ingress_cake_fair_change),
    shaping(ingress_split_setup, ingress_split_change),
}};

constexpr ProfileSet ingress_generic_ptm{{
    kNoShaping,
    shaping(ingress_cake_unshaped_setup, ingress_cake_unshaped_change),
    shaping(ingress_cake_fair_ptm_setup, ingress_cake_fair_ptm_change),
    shaping(ingress_split_setup, ingress_split_change),
}};

constexpr ProfileSet ingress_generic_atm{{
    kNoShaping,
    shaping(ingress_cake_unshaped_setup, ingress_cake_unshaped_change),
    shaping(ingress_cake_fair_atm_setup, ingress_cake_fair_atm_change),
    shaping(ingress_split_setup, ingress_split_change),
}};

namespace {

using EgressColumn = std::array<const ProfileSet *, kLineTypeCount>;

// The ingress set belongs to the line type, not to the platform: every entry
// that has an egress set gets the ingress set of its line type.
constexpr EgressColumn kIngressByLineType{
    nullptr, nullptr,
    &ingress_generic, &ingress_generic, &ingress_generic,  // 2, 3, 4
    &ingress_generic_atm,                                  // 5
    &ingress_generic_ptm,                                  // 6
    &ingress_generic,                                      // 7
    nullptr, nullptr, nullptr, nullptr,                    // 8 to 11: egress only
};

constexpr PlatformTable platform(const EgressColumn &egress)
{
    PlatformTable table{};
    for (std::size_t line_type = 0; line_type < kLineTypeCount; ++line_type) {
        table.entries[line_type].egress_set = egress[line_type];
        table.entries[line_type].ingress_set =
            egress[line_type] != nullptr ? kIngressByLineType[line_type] : nullptr;
    }
    return table;
}

constexpr const ProfileSet *kNone = nullptr;

}  // namespace

// Egress sets by line type:            0      1      2                        3                        4                        5                    6                   7                8      9      10                11
constexpr PlatformTable platform_rev_a   = platform({kNone, kNone, &egress_tbf_prio_narrow, &egress_tbf_prio_wide,   &egress_generic,         kNone,               kNone,              kNone,           kNone, kNone, &egress_tbf_stab, kNone});
constexpr PlatformTable platform_rev_b   = platform({kNone, kNone, &egress_nss_prio_red,    &egress_nss_prio_red,    &egress_nss_prio_red,    kNone,               kNone,              &egress_generic, kNone, kNone, &egress_nss_red,  kNone});
constexpr PlatformTable platform_rev_c   = platform({kNone, kNone, &egress_ppe_large,       &egress_ppe_large,       &egress_ppe_large,       &egress_generic_atm, &egress_generic,    &egress_generic, kNone, kNone, &egress_ppe_lan,  &egress_dscp_marking});
constexpr PlatformTable platform_airoha  = platform({kNone, kNone, &egress_cake_nohw,       &egress_cake_nohw,       &egress_cake_nohw,       kNone,               kNone,              &egress_generic, kNone, kNone, kNone,            kNone});
constexpr PlatformTable platform_brcm    = platform({kNone, kNone, &egress_cake_nohw,       kNone,                   kNone,                   &egress_cake_atm_nohw, &egress_cake_nohw, &egress_generic, kNone, kNone, kNone,          kNone});
constexpr PlatformTable platform_dakota  = platform({kNone, kNone, &egress_tbf,             kNone,                   kNone,                   &egress_generic_atm, &egress_generic,    &egress_generic, kNone, kNone, kNone,            kNone});
constexpr PlatformTable platform_grx     = platform({kNone, kNone, &egress_grx_prio,        kNone,                   kNone,                   &egress_generic_atm, &egress_grx_prio,   &egress_generic, kNone, kNone, &egress_grx_tbf,  kNone});
constexpr PlatformTable platform_isisc   = platform({kNone, kNone, &egress_ppe_small,       &egress_ppe_small,       &egress_ppe_small,       &egress_generic_atm, &egress_generic,    &egress_generic, kNone, kNone, &egress_isisc_tbf, kNone});
constexpr PlatformTable platform_nss     = platform({kNone, kNone, &egress_nss_prio_codel,  kNone,                   kNone,                   &egress_generic_atm, &egress_generic,    &egress_generic, kNone, kNone, &egress_tbf_stab, kNone});
constexpr PlatformTable platform_ppe     = platform({kNone, kNone, &egress_ppe_small,       &egress_ppe_small,       &egress_ppe_small,       &egress_generic_atm, &egress_generic,    &egress_generic, kNone, kNone, kNone,            &egress_dscp_marking});
constexpr PlatformTable platform_generic = platform({kNone, kNone, &egress_generic,         &egress_generic,         &egress_generic,         &egress_generic_atm, &egress_generic,    &egress_generic, kNone, kNone, kNone,            kNone});

}  // namespace jxqos
