// SPDX-License-Identifier: MIT
// The platform tables: which profile sets each line type gets on each platform,
// and the rules every set keeps.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations.h"
#include "profile_tables.h"
#include "profiles/cake.h"
#include "profiles/dscp_marking.h"
#include "profiles/ingress_split.h"
#include "profiles/llq.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "profiles/token_bucket.h"

namespace {

using namespace jxqos;

// Checks the platform tables and profile sets against expectations written out as text. Set
// pointers become names through set_names and operation pointers become names through op_name, so
// a mismatch prints readable words instead of addresses. Expected sets per platform sit in
// kTables, expected operations per set and variant in kSetSlots, and expected_slots joins the two
// by set name. The first two tests walk the platform tables; the last two check rules on the sets
// themselves, whichever platform uses them. The expectations are constants built before the tests
// run, and no test changes them.
const std::map<const ProfileSet *, std::string> &set_names()
{
    // Lookups below use at(), which throws for a pointer not listed here, so a set newly placed in
    // a table fails the tests until it is given a name. The nullptr entry lets an absent set go
    // through the same lookup and come out as "-".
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

// One platform's expected row. kTables fills it by position, so the order of the members matters:
// name, table, egress, ingress.
struct TableRow {
    const char *name;
    // The real table under test, only pointed to; the two vectors below are what it is compared
    // with.
    const PlatformTable *table;
    // Line types 2, 3, 4, 5, 6, 7, 10, 11; 0, 1, 8 and 9 never hold a set.
    std::vector<std::string> egress;
    // Same eight columns as egress, so one index reads both. In kTables the last two, line types
    // 10 and 11, are "-" for each platform.
    std::vector<std::string> ingress;
};

// Must be the same text set_names gives for nullptr, since "no set here" is checked by comparing
// strings.
const std::string _ = "-";
// Shorthands that keep the kTables rows short. Their text has to equal the names in set_names
// letter for letter, and also the keys of kSetSlots.
const std::string gen = "egress_generic", atm = "egress_generic_atm";
const std::string ig = "ingress_generic", iatm = "ingress_generic_atm",
                  iptm = "ingress_generic_ptm";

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
    // Maps a position in a row's vectors to its line type: position 3 is line type 5, position 6
    // is line type 10. Keep the order in step with TableRow, and give each row eight entries,
    // because the vectors are indexed without a bounds check.
    const uint32_t columns[] = {2, 3, 4, 5, 6, 7, 10, 11};
    for (const TableRow &row : kTables) {
        // These line types have no column in the rows, so they are checked directly against
        // nullptr.
        for (uint32_t line_type : {0u, 1u, 8u, 9u}) {
            EXPECT_EQ(row.table->entries[line_type].egress_set, nullptr) << row.name << line_type;
            // The line type is passed along with the entry because the ingress set depends on it:
            // in the expected rows line type 5 has the ATM set, 6 the PTM set and the others the
            // generic one, wherever there is a set at all.
            EXPECT_EQ(ingress_set(row.table->entries[line_type], line_type), nullptr)
                << row.name << line_type;
        }
        for (std::size_t i = 0; i < std::size(columns); ++i) {
            const PlatformEntry &entry = row.table->entries[columns[i]];
            // For platform_rev_b and i = 6 this looks at entries[10] and expects "egress_nss_red".
            EXPECT_EQ(set_names().at(entry.egress_set), row.egress[i])
                << row.name << " line type " << columns[i];
            EXPECT_EQ(set_names().at(ingress_set(entry, columns[i])), row.ingress[i])
                << row.name << " line type " << columns[i];
        }
    }
}

// clang-format off
// Every operation that may sit in a slot, by name.
std::string op_name(SetupOp op)
{
    // The macros write the entries. CAKE(egress_cake, kEgressCake) gives two:
    // cake_setup<kEgressCake> as "egress_cake_setup" and cake_change<kEgressCake> as
    // "egress_cake_change". OP uses the function's own name. The cast on noop_operation picks the
    // version with the SetupOp signature. Keys are addresses, so each operation can have just one
    // name here.
    static const std::map<SetupOp, std::string> names = {
        {nullptr, "-"},
        {static_cast<SetupOp>(noop_operation), "noop_operation"},
#define OP(name) {name, #name}
// A family's templates under the names of the operations they stand for.
#define PAIR(name, setup, change) {setup, #name "_setup"}, {change, #name "_change"}
#define CAKE(name, flavour) PAIR(name, cake_setup<flavour>, cake_change<flavour>)
#define TBF(name, shape) PAIR(name, tbf_shaper_setup<shape>, tbf_shaper_change<shape>)
#define GRX(name, shape) PAIR(name, grx_shaper_setup<shape>, grx_shaper_change<shape>)
        CAKE(egress_cake, kEgressCake), CAKE(egress_cake_ack, kEgressCakeAck),
        CAKE(egress_cake_atm, kEgressCakeAtm), CAKE(egress_cake_atm_ack, kEgressCakeAtmAck),
        CAKE(ingress_cake_unshaped, kIngressCakeUnshaped),
        CAKE(ingress_cake_fair, kIngressCakeFair),
        CAKE(ingress_cake_fair_ptm, kIngressCakeFairPtm),
        CAKE(ingress_cake_fair_atm, kIngressCakeFairAtm),
        OP(llq_setup), OP(ingress_split_setup), OP(ingress_split_change),
        TBF(hw_tbf, kHwTbf), TBF(hw_tbf_prio_narrow, kTbfPrioNarrow),
        TBF(hw_tbf_prio_wide, kTbfPrioWide), OP(tbf_stab_setup), OP(tbf_stab_change),
        GRX(hw_grx_prio, kGrxPrio), GRX(hw_grx_tbf, kGrxTbf),
        OP(hw_isisc_tbf_setup), OP(hw_isisc_tbf_change), OP(hw_nss_red_setup),
        OP(hw_nss_prio_red_setup), OP(hw_nss_prio_codel_setup), OP(hw_nss_change_accel),
        OP(hw_nss_change_noaccel), OP(hw_ppe_small_setup), OP(hw_ppe_small_change),
        OP(hw_ppe_large_setup), OP(hw_ppe_large_change), OP(hw_ppe_lan_setup),
        OP(dscp_marking_setup),
#undef GRX
#undef TBF
#undef CAKE
#undef PAIR
#undef OP
    };
    // Uses find, not at(), so an unlisted operation ends up as text in the failed comparison
    // rather than as an exception that ends the test.
    const auto it = names.find(op);
    return it != names.end() ? it->second : "<unknown operation>";
}
// clang-format on

std::string op_name(FlushOp op)
{
    if (op == nullptr)
        return "-";
    // The cast selects the FlushOp version of noop_operation, a different function from the one
    // listed in the SetupOp overload.
    if (op == static_cast<FlushOp>(noop_operation))
        return "noop_operation";
    return op == teardown ? "teardown" : "<unknown operation>";
}

// The six slots in the order setup_sw change_sw setup_hw change_hw flush_sw flush_hw.
std::string slots(const ProfileOps &ops)
{
    std::ostringstream out;
    // The overload of op_name follows from the slot's type: setup and change slots are SetupOp,
    // flush slots FlushOp. Variant 1 of egress_tbf_stab comes out as "tbf_stab_setup
    // tbf_stab_change - - teardown -".
    out << op_name(ops.setup_sw) << ' ' << op_name(ops.change_sw) << ' ' << op_name(ops.setup_hw)
        << ' ' << op_name(ops.change_hw) << ' ' << op_name(ops.flush_sw) << ' '
        << op_name(ops.flush_hw);
    return out.str();
}

// What slots() returns for six null operations; it also stands for an entry that has no set.
const std::string kEmpty = "- - - - - -";

// Builds the expected text for a variant with both software operations. The sw argument is a
// prefix, so it serves ingress_split as well as the cake families, while the hardware arguments
// are complete operation names or "-".
std::string cake_with(const std::string &sw, const std::string &hw_setup,
                      const std::string &hw_change, const std::string &hw_flush)
{
    // With "egress_cake", "-", "-", "-" this gives "egress_cake_setup egress_cake_change - -
    // teardown -". The software flush is fixed as teardown because a software setup is present.
    return sw + "_setup " + sw + "_change " + hw_setup + " " + hw_change + " teardown " + hw_flush;
}

// Fills only the two middle slots, setup_hw and change_hw; the caller adds "- - " in front and " -
// teardown" behind to reach six.
std::string tb(const char *hw) { return std::string(hw) + "_setup " + hw + "_change"; }

// Variants 1, 2 and 3 of every set; variant 0 is empty everywhere.
// clang-format off
const std::map<std::string, std::vector<std::string>> kSetSlots = {
    {"egress_cake_nohw", {cake_with("egress_cake", "noop_operation", "noop_operation", "noop_operation"), kEmpty, cake_with("egress_cake_ack", "noop_operation", "noop_operation", "noop_operation")}},
    {"egress_cake_atm_nohw", {cake_with("egress_cake_atm", "noop_operation", "noop_operation", "noop_operation"), kEmpty, cake_with("egress_cake_atm_ack", "noop_operation", "noop_operation", "noop_operation")}},
    {"egress_generic", {cake_with("egress_cake", "-", "-", "-"), "llq_setup - - - teardown -", cake_with("egress_cake_ack", "-", "-", "-")}},
    {"egress_generic_atm", {cake_with("egress_cake_atm", "-", "-", "-"), kEmpty, cake_with("egress_cake_atm_ack", "-", "-", "-")}},
    {"egress_tbf", {cake_with("egress_cake", "hw_tbf_setup", "hw_tbf_change", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_tbf_setup", "hw_tbf_change", "teardown")}},
    {"egress_tbf_prio_narrow", {cake_with("egress_cake", "hw_tbf_prio_narrow_setup", "hw_tbf_prio_narrow_change", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_tbf_prio_narrow_setup", "hw_tbf_prio_narrow_change", "teardown")}},
    {"egress_tbf_prio_wide", {cake_with("egress_cake", "hw_tbf_prio_wide_setup", "hw_tbf_prio_wide_change", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_tbf_prio_wide_setup", "hw_tbf_prio_wide_change", "teardown")}},
    {"egress_tbf_stab", {"tbf_stab_setup tbf_stab_change - - teardown -", kEmpty, kEmpty}},
    {"egress_grx_prio", {cake_with("egress_cake", "hw_grx_prio_setup", "hw_grx_prio_change", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_grx_prio_setup", "hw_grx_prio_change", "teardown")}},
    {"egress_grx_tbf", {"- - " + tb("hw_grx_tbf") + " - teardown", kEmpty, kEmpty}},
    {"egress_isisc_tbf", {"- - " + tb("hw_isisc_tbf") + " - teardown", kEmpty, kEmpty}},
    {"egress_nss_red", {"- - hw_nss_red_setup hw_nss_change_accel - teardown", kEmpty, kEmpty}},
    {"egress_nss_prio_red", {cake_with("egress_cake", "hw_nss_prio_red_setup", "hw_nss_change_accel", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_nss_prio_red_setup", "hw_nss_change_accel", "teardown")}},
    {"egress_nss_prio_codel", {cake_with("egress_cake", "hw_nss_prio_codel_setup", "hw_nss_change_noaccel", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_nss_prio_codel_setup", "hw_nss_change_noaccel", "teardown")}},
    {"egress_ppe_small", {cake_with("egress_cake", "hw_ppe_small_setup", "hw_ppe_small_change", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_ppe_small_setup", "hw_ppe_small_change", "teardown")}},
    {"egress_ppe_large", {cake_with("egress_cake", "hw_ppe_large_setup", "hw_ppe_large_change", "teardown"), kEmpty, cake_with("egress_cake_ack", "hw_ppe_large_setup", "hw_ppe_large_change", "teardown")}},
    {"egress_ppe_lan", {"- - hw_ppe_lan_setup hw_ppe_large_change - teardown", kEmpty, kEmpty}},
    {"egress_dscp_marking", {"dscp_marking_setup - - - teardown -", kEmpty, kEmpty}},
    {"ingress_generic", {cake_with("ingress_cake_unshaped", "-", "-", "-"), cake_with("ingress_cake_fair", "-", "-", "-"), cake_with("ingress_split", "-", "-", "-")}},
    {"ingress_generic_ptm", {cake_with("ingress_cake_unshaped", "-", "-", "-"), cake_with("ingress_cake_fair_ptm", "-", "-", "-"), cake_with("ingress_split", "-", "-", "-")}},
    {"ingress_generic_atm", {cake_with("ingress_cake_unshaped", "-", "-", "-"), cake_with("ingress_cake_fair_atm", "-", "-", "-"), cake_with("ingress_split", "-", "-", "-")}},
};
// clang-format on

std::string expected_slots(const std::string &set, uint32_t variant)
{
    // Has to come before the lookup: "-" is no key of kSetSlots, and variant 0 would wrap around
    // in variant - 1.
    if (set == "-" || variant == 0)
        return kEmpty;
    // The vectors start at variant 1, so ("egress_generic", 2) reads index 1, "llq_setup - - -
    // teardown -". A set name or variant without an expectation throws.
    return kSetSlots.at(set).at(variant - 1);
}

// Every table, line type 0 to 11 and variant 0 to 3: the operation in each of
// the six slots of the egress and the ingress side.
TEST(PlatformTables, EverySlotOfEveryEntry)
{
    const uint32_t columns[] = {2, 3, 4, 5, 6, 7, 10, 11};
    for (const TableRow &row : kTables) {
        for (uint32_t line_type = 0; line_type < kLineTypeCount; ++line_type) {
            // Line types 0, 1, 8 and 9 match no column and keep "-", so all their variants are
            // expected to be empty.
            std::string egress = "-", ingress = "-";
            for (std::size_t i = 0; i < std::size(columns); ++i) {
                if (columns[i] == line_type) {
                    egress = row.egress[i];
                    ingress = row.ingress[i];
                }
            }
            const PlatformEntry &entry = row.table->entries[line_type];
            for (uint32_t v = 0; v < kVariantCount; ++v) {
                const std::string where = std::string(row.name) + " line type " +
                                          std::to_string(line_type) + " variant " +
                                          std::to_string(v);
                // A null set and a set whose variant is empty both read as kEmpty here;
                // EveryLineTypeHasItsSets is the test that tells them apart.
                EXPECT_EQ(entry.egress_set ? slots(entry.egress_set->variants[v]) : kEmpty,
                          expected_slots(egress, v))
                    << "egress of " << where;
                const ProfileSet *ingress_ops = ingress_set(entry, line_type);
                EXPECT_EQ(ingress_ops ? slots(ingress_ops->variants[v]) : kEmpty,
                          expected_slots(ingress, v))
                    << "ingress of " << where;
            }
        }
    }
}

// Checks the rules over the sets listed in set_names, so a set missing from that map is not
// covered.
TEST(ProfileSets, VariantZeroIsEmptyAndFlushSlotsFollowTheSetups)
{
    // Typed variables pick the right version of noop_operation; the bare name could not be passed
    // to the comparison macros.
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
            // Checked in both directions: a software setup needs teardown as its flush, and
            // without a setup the flush must be null.
            EXPECT_EQ(ops.flush_sw, ops.setup_sw != nullptr ? teardown : nullptr) << name << v;
            // The hardware flush has three cases: no setup gives null, the noop setup gives the
            // noop flush, and a real setup gives teardown. So egress_cake_nohw variant 1 expects
            // the noop, egress_ppe_lan variant 1 teardown.
            const FlushOp hw = ops.setup_hw == nullptr      ? nullptr
                               : ops.setup_hw == noop_setup ? noop_flush
                                                            : teardown;
            EXPECT_EQ(ops.flush_hw, hw) << name << v;
            // One direction only: a change needs a setup, but a setup may come without a change,
            // as with llq_setup and dscp_marking_setup.
            if (ops.change_sw != nullptr) {
                EXPECT_NE(ops.setup_sw, nullptr) << name << v;
            }
            // A search limited to position 0, so it is true only for names that begin with
            // "ingress_". The rule therefore relies on how set_names spells them.
            if (name.rfind("ingress_", 0) == 0) {
                EXPECT_TRUE(ops.setup_hw == nullptr && ops.change_hw == nullptr) << name << v;
            }
        }
    }
}

// Here the hardware slots hold the noop and not null, which is what separates these sets from
// egress_generic and egress_generic_atm, whose hardware slots are null.
TEST(ProfileSets, NoHardwareSetsUseTheNoopInVariantsOneAndThree)
{
    const SetupOp noop_setup = noop_operation;
    for (const ProfileSet *set : {&egress_cake_nohw, &egress_cake_atm_nohw}) {
        for (std::size_t v : {1u, 3u}) {
            EXPECT_EQ(set->variants[v].setup_hw, noop_setup);
            EXPECT_EQ(set->variants[v].change_hw, noop_setup);
        }
        // Variant 2 stays without a software setup, unlike egress_generic, which has llq_setup
        // there.
        EXPECT_EQ(set->variants[2].setup_sw, nullptr);
    }
}

}  // namespace
