// SPDX-License-Identifier: MIT
#include "profile_names.h"

#include <algorithm>
#include <array>
#include <utility>

#include "operations.h"
#include "profile_tables.h"
#include "profiles/cake.h"
#include "profiles/dscp_marking.h"
#include "profiles/ingress_split.h"
#include "profiles/llq.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "profiles/token_bucket.h"

// The tool is built with the library's own profile_tables.cpp, so the tables
// it reads are the library's. The operations the tables point at are defined
// here under their own names, as markers that are never called: a pointer in
// a table then names its operation, and an operation the tables gain that is
// not listed here fails the link. The families whose operations are templates
// over a constant (cake flavours, token-bucket shapes) get their markers one
// level down, in the functions the template bodies call.
// clang-format off
#define JXQOSCTL_SETUP_OPERATIONS(X)                                                           \
    X(dscp_marking_setup) X(ingress_split_setup) X(ingress_split_change) X(llq_setup)          \
    X(hw_nss_prio_codel_setup) X(hw_nss_prio_red_setup) X(hw_nss_red_setup)                    \
    X(hw_nss_change_noaccel) X(hw_nss_change_accel) X(hw_ppe_large_setup) X(hw_ppe_small_setup) \
    X(hw_ppe_large_change) X(hw_ppe_small_change) X(hw_ppe_lan_setup) X(hw_isisc_tbf_setup)    \
    X(hw_isisc_tbf_change) X(tbf_stab_setup) X(tbf_stab_change)
// clang-format on

// The template operations under the names the tool has always shown.
#define JXQOSCTL_TEMPLATE_OPERATIONS(X)                                       \
    X(cake_setup<jxqos::kEgressCake>, egress_cake_setup)                      \
    X(cake_change<jxqos::kEgressCake>, egress_cake_change)                    \
    X(cake_setup<jxqos::kEgressCakeAck>, egress_cake_ack_setup)               \
    X(cake_change<jxqos::kEgressCakeAck>, egress_cake_ack_change)             \
    X(cake_setup<jxqos::kEgressCakeAtm>, egress_cake_atm_setup)               \
    X(cake_change<jxqos::kEgressCakeAtm>, egress_cake_atm_change)             \
    X(cake_setup<jxqos::kEgressCakeAtmAck>, egress_cake_atm_ack_setup)        \
    X(cake_change<jxqos::kEgressCakeAtmAck>, egress_cake_atm_ack_change)      \
    X(cake_setup<jxqos::kIngressCakeUnshaped>, ingress_cake_unshaped_setup)   \
    X(cake_change<jxqos::kIngressCakeUnshaped>, ingress_cake_unshaped_change) \
    X(cake_setup<jxqos::kIngressCakeFair>, ingress_cake_fair_setup)           \
    X(cake_change<jxqos::kIngressCakeFair>, ingress_cake_fair_change)         \
    X(cake_setup<jxqos::kIngressCakeFairPtm>, ingress_cake_fair_ptm_setup)    \
    X(cake_change<jxqos::kIngressCakeFairPtm>, ingress_cake_fair_ptm_change)  \
    X(cake_setup<jxqos::kIngressCakeFairAtm>, ingress_cake_fair_atm_setup)    \
    X(cake_change<jxqos::kIngressCakeFairAtm>, ingress_cake_fair_atm_change)  \
    X(tbf_shaper_setup<jxqos::kHwTbf>, hw_tbf_setup)                          \
    X(tbf_shaper_change<jxqos::kHwTbf>, hw_tbf_change)                        \
    X(tbf_shaper_setup<jxqos::kTbfPrioWide>, hw_tbf_prio_wide_setup)          \
    X(tbf_shaper_change<jxqos::kTbfPrioWide>, hw_tbf_prio_wide_change)        \
    X(tbf_shaper_setup<jxqos::kTbfPrioNarrow>, hw_tbf_prio_narrow_setup)      \
    X(tbf_shaper_change<jxqos::kTbfPrioNarrow>, hw_tbf_prio_narrow_change)    \
    X(grx_shaper_setup<jxqos::kGrxPrio>, hw_grx_prio_setup)                   \
    X(grx_shaper_change<jxqos::kGrxPrio>, hw_grx_prio_change)                 \
    X(grx_shaper_setup<jxqos::kGrxTbf>, hw_grx_tbf_setup)                     \
    X(grx_shaper_change<jxqos::kGrxTbf>, hw_grx_tbf_change)

namespace {
// Each marker leaves its own name here, so that no two have the same code and
// a linker folding identical functions cannot give two of them one address.
const char *volatile marker_called = nullptr;
}  // namespace

// Defines one operation with the signature the setup and change operations share. The body stores
// the operation's name as text, which is what makes each body differ, and the return value is
// there only to satisfy the signature.
#define JXQOSCTL_MARKER(name)                        \
    int jxqos::name(const char *, uint32_t, int32_t) \
    {                                                \
        marker_called = #name;                       \
        return -1;                                   \
    }
// Expands to one definition per listed name. Each is a qualified definition, so a name that the
// included headers don't declare with this signature fails to compile.
JXQOSCTL_SETUP_OPERATIONS(JXQOSCTL_MARKER)
#undef JXQOSCTL_MARKER

int jxqos::cake_flavour_setup(const CakeFlavour &, const char *, uint32_t, int32_t)
{
    // The flavour functions are shared by the cake templates. The tables point at the template
    // instances, not at this function, so its own name never appears in kSetupNames.
    marker_called = "cake_flavour_setup";
    return -1;
}

int jxqos::cake_flavour_change(const CakeFlavour &, const char *, uint32_t, int32_t)
{
    marker_called = "cake_flavour_change";
    return -1;
}

int jxqos::tbf_shape_setup(const TbfShape &, const char *, uint32_t)
{
    // The shape functions take no third number, unlike the operations in the list above, so they
    // are written out here rather than made by the marker macro.
    marker_called = "tbf_shape_setup";
    return -1;
}

int jxqos::tbf_shape_change(const TbfShape &, const char *, uint32_t)
{
    marker_called = "tbf_shape_change";
    return -1;
}

int jxqos::grx_shape_setup(const GrxShape &, const char *, uint32_t, int32_t)
{
    marker_called = "grx_shape_setup";
    return -1;
}

int jxqos::grx_shape_change(const GrxShape &, const char *, uint32_t, int32_t)
{
    marker_called = "grx_shape_change";
    return -1;
}

// The one flush operation that gets a marker. Its type is FlushOp, not SetupOp, so it has no place
// in kSetupNames and op_name(FlushOp) compares with it directly.
int jxqos::teardown(const char *)
{
    marker_called = "teardown";
    return -1;
}

namespace jxqosctl {
namespace {

using jxqos::FlushOp;
using jxqos::ProfileOps;
using jxqos::ProfileSet;
using jxqos::SetupOp;

// Pairs the operation's address with its own name as text, so the name shown cannot drift from the
// symbol. The comma at the end lets the expansions follow one another as a list.
#define JXQOSCTL_NAMED(name) std::pair<SetupOp, const char *>{jxqos::name, #name},
// For a template instance the name shown is the second argument, since the text of the first would
// carry the template brackets and the constant.
#define JXQOSCTL_NAMED_TEMPLATE(op, name) std::pair<SetupOp, const char *>{jxqos::op, #name},
// The array's length is deduced from the two lists, so a new operation is added to a list and
// nowhere else. Taking the address of a template instance here also instantiates it, which is why
// the functions their bodies call need markers too.
const std::array kSetupNames{JXQOSCTL_SETUP_OPERATIONS(JXQOSCTL_NAMED)
                                 JXQOSCTL_TEMPLATE_OPERATIONS(JXQOSCTL_NAMED_TEMPLATE)};
#undef JXQOSCTL_NAMED_TEMPLATE
#undef JXQOSCTL_NAMED

// Sets are told apart by address, and the text is the variable's own name.
#define JXQOSCTL_SET(name) \
    std::pair<const ProfileSet *, const char *> { &jxqos::name, #name }
// A set that the tables use but this list lacks still compiles and is shown as "an unnamed set",
// so a new set has to be added here by hand.
const std::array kSetNames{
    JXQOSCTL_SET(egress_cake_nohw),     JXQOSCTL_SET(egress_cake_atm_nohw),
    JXQOSCTL_SET(egress_generic),       JXQOSCTL_SET(egress_generic_atm),
    JXQOSCTL_SET(egress_tbf),           JXQOSCTL_SET(egress_tbf_prio_narrow),
    JXQOSCTL_SET(egress_tbf_prio_wide), JXQOSCTL_SET(egress_tbf_stab),
    JXQOSCTL_SET(egress_grx_prio),      JXQOSCTL_SET(egress_grx_tbf),
    JXQOSCTL_SET(egress_isisc_tbf),     JXQOSCTL_SET(egress_nss_red),
    JXQOSCTL_SET(egress_nss_prio_red),  JXQOSCTL_SET(egress_nss_prio_codel),
    JXQOSCTL_SET(egress_ppe_small),     JXQOSCTL_SET(egress_ppe_large),
    JXQOSCTL_SET(egress_ppe_lan),       JXQOSCTL_SET(egress_dscp_marking),
    JXQOSCTL_SET(ingress_generic),      JXQOSCTL_SET(ingress_generic_ptm),
    JXQOSCTL_SET(ingress_generic_atm),
};
#undef JXQOSCTL_SET

// Builds both halves from one word: grx gives the key "grx" and the address of
// jxqos::platform_grx.
#define JXQOSCTL_TABLE(name) \
    std::pair<std::string_view, const jxqos::PlatformTable *> { #name, &jxqos::platform_##name }
// The keys are the same eleven names that platform_names() returns, and table_choice() looks
// platforms up by them. A platform added there needs its table here, or its lookup gives nullopt.
const std::array kTables{
    JXQOSCTL_TABLE(generic), JXQOSCTL_TABLE(airoha), JXQOSCTL_TABLE(brcm),  JXQOSCTL_TABLE(dakota),
    JXQOSCTL_TABLE(grx),     JXQOSCTL_TABLE(isisc),  JXQOSCTL_TABLE(nss),   JXQOSCTL_TABLE(ppe),
    JXQOSCTL_TABLE(rev_a),   JXQOSCTL_TABLE(rev_b),  JXQOSCTL_TABLE(rev_c),
};
#undef JXQOSCTL_TABLE

// operation_text() compares with this text to add its remark, so both op_name() overloads return
// this constant rather than a literal of their own.
constexpr const char *kNoop = "noop_operation";

std::string set_name(const ProfileSet *set)
{
    for (const auto &[pointer, name] : kSetNames) {
        // Compares addresses, not contents, so two sets with equal entries keep their separate
        // names.
        if (pointer == set)
            return name;
    }
    return "an unnamed set";
}

std::string op_name(SetupOp op)
{
    // Empty text stands for a null slot. operation_text() prints it as "empty", and table_choice()
    // uses it to leave out an unfilled ingress hardware slot.
    if (op == nullptr)
        return "";
    // noop_operation exists for both operation types, and the cast picks the one to compare with.
    // It is defined by the library, not by a marker here, so it is tested apart from the list.
    if (op == static_cast<SetupOp>(jxqos::noop_operation))
        return kNoop;
    for (const auto &[pointer, name] : kSetupNames) {
        if (pointer == op)
            return name;
    }
    return "an unnamed operation";
}

// The same scheme for flush slots. There are just two known operations, so no list is searched.
std::string op_name(FlushOp op)
{
    if (op == nullptr)
        return "";
    if (op == static_cast<FlushOp>(jxqos::noop_operation))
        return kNoop;
    if (op == jxqos::teardown)
        return "teardown";
    return "an unnamed operation";
}

// One function slot of a variant: the member's name in ProfileOps and the name of the operation in
// it, empty when the slot is null. Both are empty where there is no set at all.
struct Slot {
    std::string field;
    std::string operation;
};

// The software and hardware slots the export reads.
std::pair<Slot, Slot> slots(Export exported, const ProfileOps &ops)
{
    switch (exported) {
    case Export::setup:
        return {{"setup_sw", op_name(ops.setup_sw)}, {"setup_hw", op_name(ops.setup_hw)}};
    case Export::change:
        return {{"change_sw", op_name(ops.change_sw)}, {"change_hw", op_name(ops.change_hw)}};
    // Flush leaves the switch for the return below it, so the function ends in a return whatever
    // value comes in.
    case Export::flush:
        break;
    }
    return {{"flush_sw", op_name(ops.flush_sw)}, {"flush_hw", op_name(ops.flush_hw)}};
}

}  // namespace

// Follows the library's tables to say what an export would pick for each device of the call:
// platform to table, line type to entry, entry to egress and ingress set, variant to slots.
// Nothing is called on the way. For setup, egress variant 2 reads setup_sw for the egress device
// and setup_hw for the hardware device, both from variants[2] of the egress set.
std::optional<TableChoice> table_choice(std::string_view platform, Export exported,
                                        const CallOptions &call)
{
    const auto *const table = std::find_if(
        kTables.begin(), kTables.end(), [&](const auto &entry) { return entry.first == platform; });
    // These checks come before any indexing: the line type indexes the table's entries and the
    // variants index a set's variants. An unknown platform or a number out of range gives nullopt
    // rather than a partial choice.
    if (table == kTables.end() || call.line_type >= jxqos::kLineTypeCount ||
        call.egress_variant >= jxqos::kVariantCount || call.ingress_variant >= jxqos::kVariantCount)
        return std::nullopt;
    const jxqos::PlatformEntry &entry = table->second->entries[call.line_type];
    TableChoice choice;
    choice.table = "platform_" + std::string(platform);
    // Adds a row only for a device that is given and not empty, so a call without a hardware
    // device has no hardware rows. A null set is stored as an empty name, which operation_text()
    // tests first.
    auto add = [&](const std::optional<std::string> &dev, const char *slot, const ProfileSet *set,
                   uint32_t variant, const Slot &s) {
        if (dev && !dev->empty())
            choice.devices.push_back(
                {*dev, slot, set ? set_name(set) : "", variant, s.field, s.operation});
    };
    // The egress set serves two devices: its software slot goes to the egress device and its
    // hardware slot to the hardware device.
    if (entry.egress_set) {
        choice.egress_set = set_name(entry.egress_set);
        const auto [sw, hw] = slots(exported, entry.egress_set->variants[call.egress_variant]);
        add(call.egress_dev, "egress", entry.egress_set, call.egress_variant, sw);
        add(call.hw_dev, "hardware", entry.egress_set, call.egress_variant, hw);
    } else {
        // Without a set the devices are still listed, so that a report can say why they got
        // nothing. The variant is kept, but there is no field or operation to name.
        add(call.egress_dev, "egress", nullptr, call.egress_variant, {});
        add(call.hw_dev, "hardware", nullptr, call.egress_variant, {});
    }
    // The ingress set comes from a library function that also takes the line type, so the choice
    // made here is the library's own and not a second copy of its rule.
    if (const ProfileSet *ingress = jxqos::ingress_set(entry, call.line_type)) {
        choice.ingress_set = set_name(ingress);
        const auto [sw, hw] = slots(exported, ingress->variants[call.ingress_variant]);
        add(call.ingress_dev, "ingress", ingress, call.ingress_variant, sw);
        // No ingress set fills its hardware slot today; one that does is shown.
        if (!hw.operation.empty())
            add(call.hw_dev, "hardware", ingress, call.ingress_variant, hw);
    } else {
        add(call.ingress_dev, "ingress", nullptr, call.ingress_variant, {});
    }
    return choice;
}

// Puts one row of table_choice() into words. Set egress_tbf, variant 2, field setup_hw and
// operation hw_tbf_setup give "egress_tbf variant 2, setup_hw = hw_tbf_setup".
std::string operation_text(const DeviceOperation &op, uint32_t line_type)
{
    // This must come first, because a row without a set has an empty operation as well and would
    // otherwise read as an empty slot. The hardware slot is worded as egress, since its row
    // without a set comes from a missing egress set.
    if (op.set.empty())
        return std::string("no ") + (op.slot == "ingress" ? "ingress" : "egress") +
               " set for line type " + std::to_string(line_type);
    const std::string slot = op.set + " variant " + std::to_string(op.variant) + ", " + op.field;
    if (op.operation.empty())
        return slot + " empty";
    // A noop slot is filled, unlike an empty one, and the remark keeps the reader from expecting
    // any output from it.
    if (op.operation == kNoop)
        return slot + " = " + op.operation + " (writes nothing)";
    return slot + " = " + op.operation;
}

}  // namespace jxqosctl
