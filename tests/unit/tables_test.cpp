// The platform tables: which profile sets each line type gets on each platform,
// and the rules every set keeps.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations.h"
#include "profile_tables.h"

namespace {

using namespace jxqos;

const std::map<const ProfileSet *, std::string> &set_names()
{
    static const std::map<const ProfileSet *, std::string> names = {
        {nullptr, "-"},
        {&egress_cake_nohw, "egress_cake_nohw"},
        {&egress_cake_atm_nohw, "egress_cake_atm_nohw"},
        {&egress_generic, "egress_generic"},
        {&egress_generic_atm, "egress_generic_atm"},
        {&egress_tbf, "egress_tbf"},
        {&egress_tbf_prio_narrow, "egress_tbf_prio_narrow"},
        {&egress_tbf_prio_wide, "egress_tbf_prio_wide"},
        {&egress_tbf_stab, "egress_tbf_stab"},
        {&egress_grx_prio, "egress_grx_prio"},
        {&egress_grx_tbf, "egress_grx_tbf"},
        {&egress_isisc_tbf, "egress_isisc_tbf"},
        {&egress_nss_red, "egress_nss_red"},
        {&egress_nss_prio_red, "egress_nss_prio_red"},
        {&egress_nss_prio_codel, "egress_nss_prio_codel"},
        {&egress_ppe_small, "egress_ppe_small"},
        {&egress_ppe_large, "egress_ppe_large"},
        {&egress_ppe_lan, "egress_ppe_lan"},
        {&egress_dscp_marking, "egress_dscp_marking"},
        {&ingress_generic, "ingress_generic"},
        {&ingress_generic_ptm, "ingress_generic_ptm"},
        {&ingress_generic_atm, "ingress_generic_atm"},
    };
    return names;
}

struct TableRow {
    const char *name;
    const PlatformTable *table;
    // Line types 2, 3, 4, 5, 6, 7, 10, 11; 0, 1, 8 and 9 never hold a set.
    std::vector<std::string> egress;
    std::vector<std::string> ingress;
};

const std::string _ = "-";
const std::string gen = "egress_generic", atm = "egress_generic_atm";
const std::string ig = "ingress_generic", iatm = "ingress_generic_atm", iptm = "ingress_generic_ptm";

// clang-format off
const std::vector<TableRow> kTables = {
    {"platform_rev_a", &platform_rev_a, {"egress_tbf_prio_narrow", "egress_tbf_prio_wide", gen, _, _, _, "egress_tbf_stab", _}, {ig, ig, ig, _, _, _, _, _}},
    {"platform_rev_b", &platform_rev_b, {"egress_nss_prio_red", "egress_nss_prio_red", "egress_nss_prio_red", _, _, gen, "egress_nss_red", _}, {ig, ig, ig, _, _, ig, _, _}},
    {"platform_rev_c", &platform_rev_c, {"egress_ppe_large", "egress_ppe_large", "egress_ppe_large", atm, gen, gen, "egress_ppe_lan", "egress_dscp_marking"}, {ig, ig, ig, iatm, iptm, ig, _, _}},
    {"platform_airoha", &platform_airoha, {"egress_cake_nohw", "egress_cake_nohw", "egress_cake_nohw", _, _, gen, _, _}, {ig, ig, ig, _, _, ig, _, _}},
    {"platform_brcm", &platform_brcm, {"egress_cake_nohw", _, _, "egress_cake_atm_nohw", "egress_cake_nohw", gen, _, _}, {ig, _, _, iatm, iptm, ig, _, _}},
    {"platform_dakota", &platform_dakota, {"egress_tbf", _, _, atm, gen, gen, _, _}, {ig, _, _, iatm, iptm, ig, _, _}},
    {"platform_grx", &platform_grx, {"egress_grx_prio", _, _, atm, "egress_grx_prio", gen, "egress_grx_tbf", _}, {ig, _, _, iatm, iptm, ig, _, _}},
    {"platform_isisc", &platform_isisc, {"egress_ppe_small", "egress_ppe_small", "egress_ppe_small", atm, gen, gen, "egress_isisc_tbf", _}, {ig, ig, ig, iatm, iptm, ig, _, _}},
    {"platform_nss", &platform_nss, {"egress_nss_prio_codel", _, _, atm, gen, gen, "egress_tbf_stab", _}, {ig, _, _, iatm, iptm, ig, _, _}},
    {"platform_ppe", &platform_ppe, {"egress_ppe_small", "egress_ppe_small", "egress_ppe_small", atm, gen, gen, _, "egress_dscp_marking"}, {ig, ig, ig, iatm, iptm, ig, _, _}},
    {"platform_generic", &platform_generic, {gen, gen, gen, atm, gen, gen, _, _}, {ig, ig, ig, iatm, iptm, ig, _, _}},
};
// clang-format on

TEST(PlatformTables, EveryLineTypeHasItsSets)
{
    const uint32_t columns[] = {2, 3, 4, 5, 6, 7, 10, 11};
    for (const TableRow &row : kTables) {
        for (uint32_t line_type : {0u, 1u, 8u, 9u}) {
            EXPECT_EQ(row.table->entries[line_type].egress_set, nullptr) << row.name << line_type;
            EXPECT_EQ(row.table->entries[line_type].ingress_set, nullptr) << row.name << line_type;
        }
        for (std::size_t i = 0; i < std::size(columns); ++i) {
            const PlatformEntry &entry = row.table->entries[columns[i]];
            EXPECT_EQ(set_names().at(entry.egress_set), row.egress[i])
                << row.name << " line type " << columns[i];
            EXPECT_EQ(set_names().at(entry.ingress_set), row.ingress[i])
                << row.name << " line type " << columns[i];
        }
    }
}

TEST(ProfileSets, VariantZeroIsEmptyAndFlushSlotsFollowTheSetups)
{
    const SetupOp noop_setup = noop_operation;
    const FlushOp noop_flush = noop_operation;
    for (const auto &[set, name] : set_names()) {
        if (set == nullptr)
            continue;
        const ProfileOps &zero = set->variants[0];
        EXPECT_TRUE(zero.setup_sw == nullptr && zero.setup_hw == nullptr &&
                    zero.change_sw == nullptr && zero.change_hw == nullptr &&
                    zero.flush_sw == nullptr && zero.flush_hw == nullptr)
            << name;
        for (std::size_t v = 0; v < kVariantCount; ++v) {
            const ProfileOps &ops = set->variants[v];
            EXPECT_EQ(ops.flush_sw, ops.setup_sw != nullptr ? teardown : nullptr) << name << v;
            const FlushOp hw = ops.setup_hw == nullptr      ? nullptr
                               : ops.setup_hw == noop_setup ? noop_flush
                                                            : teardown;
            EXPECT_EQ(ops.flush_hw, hw) << name << v;
            if (ops.change_sw != nullptr) {
                EXPECT_NE(ops.setup_sw, nullptr) << name << v;
            }
            if (name.rfind("ingress_", 0) == 0) {
                EXPECT_TRUE(ops.setup_hw == nullptr && ops.change_hw == nullptr) << name << v;
            }
        }
    }
}

TEST(ProfileSets, NoHardwareSetsUseTheNoopInVariantsOneAndThree)
{
    const SetupOp noop_setup = noop_operation;
    for (const ProfileSet *set : {&egress_cake_nohw, &egress_cake_atm_nohw}) {
        for (std::size_t v : {1u, 3u}) {
            EXPECT_EQ(set->variants[v].setup_hw, noop_setup);
            EXPECT_EQ(set->variants[v].change_hw, noop_setup);
        }
        EXPECT_EQ(set->variants[2].setup_sw, nullptr);
    }
}

}  // namespace
