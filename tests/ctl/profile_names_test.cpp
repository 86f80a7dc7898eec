// SPDX-License-Identifier: MIT
// The names of the library's table entries a call reaches, read from the
// library's own tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms.h"
#include "profile_names.h"

namespace {

using jxqosctl::CallOptions;
using jxqosctl::DeviceOperation;
using jxqosctl::Export;
using jxqosctl::table_choice;

CallOptions call_of(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant)
{
    CallOptions c;
    c.line_type = line_type;
    c.egress_variant = egress_variant;
    c.ingress_variant = ingress_variant;
    c.egress_dev = "eth0";
    c.hw_dev = "hw0";
    c.ingress_dev = "ifb0";
    return c;
}

// Each row: what the three devices are handed, as "dev slot: text".
struct ChoiceCase {
    const char *platform;
    Export exported;
    uint32_t line_type, egress_variant, ingress_variant;
    std::vector<std::string> devices;
};

// clang-format off
const ChoiceCase kChoices[] = {
    {"rev_a", Export::setup, 2, 1, 3,
     {"eth0 egress: egress_tbf_prio_narrow variant 1, setup_sw = egress_cake_setup",
      "hw0 hardware: egress_tbf_prio_narrow variant 1, setup_hw = hw_tbf_prio_narrow_setup",
      "ifb0 ingress: ingress_generic variant 3, setup_sw = ingress_split_setup"}},
    // A hardware device beside cake alone is handed the no-op; the priority
    // tree of the generic set has no rate to change.
    {"airoha", Export::change, 2, 1, 0,
     {"eth0 egress: egress_cake_nohw variant 1, change_sw = egress_cake_change",
      "hw0 hardware: egress_cake_nohw variant 1, change_hw = noop_operation (writes nothing)",
      "ifb0 ingress: ingress_generic variant 0, change_sw empty"}},
    {"generic", Export::change, 7, 2, 1,
     {"eth0 egress: egress_generic variant 2, change_sw empty",
      "hw0 hardware: egress_generic variant 2, change_hw empty",
      "ifb0 ingress: ingress_generic variant 1, change_sw = ingress_cake_unshaped_change"}},
    {"nss", Export::flush, 10, 1, 1,
     {"eth0 egress: egress_tbf_stab variant 1, flush_sw = teardown",
      "hw0 hardware: egress_tbf_stab variant 1, flush_hw empty",
      "ifb0 ingress: no ingress set for line type 10"}},
    {"airoha", Export::setup, 5, 1, 2,
     {"eth0 egress: no egress set for line type 5", "hw0 hardware: no egress set for line type 5",
      "ifb0 ingress: no ingress set for line type 5"}},
};
// clang-format on

TEST(ProfileNamesTest, NamesTheSetVariantSlotAndOperationOfEachDevice)
{
    for (const ChoiceCase &row : kChoices) {
        const CallOptions c = call_of(row.line_type, row.egress_variant, row.ingress_variant);
        const auto choice = table_choice(row.platform, row.exported, c);
        ASSERT_TRUE(choice) << row.platform;
        EXPECT_EQ(choice->table, std::string("platform_") + row.platform);
        std::vector<std::string> devices;
        for (const DeviceOperation &op : choice->devices)
            devices.push_back(op.dev + " " + op.slot + ": " + operation_text(op, row.line_type));
        EXPECT_EQ(devices, row.devices) << row.platform << " line type " << row.line_type;
    }
}

// Every set and operation any platform's table reaches has its name: a set
// or an operation the tables gain is not shown as an unnamed one.
TEST(ProfileNamesTest, EveryEntryOfEveryTableIsNamed)
{
    for (const std::string_view platform : jxqosctl::platform_names()) {
        for (const Export exported : {Export::setup, Export::change, Export::flush}) {
            for (uint32_t line_type = 0; line_type < 12; ++line_type) {
                for (uint32_t variant = 0; variant < 4; ++variant) {
                    const auto choice =
                        table_choice(platform, exported, call_of(line_type, variant, variant));
                    ASSERT_TRUE(choice) << platform;
                    for (const DeviceOperation &op : choice->devices) {
                        EXPECT_FALSE(op.set.starts_with("an unnamed"))
                            << platform << " " << line_type;
                        EXPECT_FALSE(op.operation.starts_with("an unnamed"))
                            << platform << " " << line_type << " " << variant << " " << op.slot;
                    }
                }
            }
        }
    }
    // Outside the tables there is nothing to name.
    EXPECT_FALSE(table_choice("generic", Export::setup, call_of(12, 1, 1)));
    EXPECT_FALSE(table_choice("generic", Export::setup, call_of(2, 4, 1)));
    EXPECT_FALSE(table_choice("nowhere", Export::setup, call_of(2, 1, 1)));
}

}  // namespace
