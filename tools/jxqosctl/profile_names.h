/* SPDX-License-Identifier: MIT */
// Which entries of the library's own tables a call reaches: the platform
// table, the profile set of each direction and the operation each device is
// handed, by the names the tables use.
#ifndef JXQOSCTL_PROFILE_NAMES_H
#define JXQOSCTL_PROFILE_NAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace jxqosctl {

// One device of a call and the operation of its slot: "egress" is the
// software egress device, "hardware" the hardware device (of the egress set;
// no ingress set has a hardware slot), "ingress" the ingress device.
struct DeviceOperation {
    std::string dev;
    std::string slot;  // egress, hardware, ingress
    std::string set;   // e.g. egress_tbf_prio_narrow; empty: the line type has none
    uint32_t variant = 0;
    std::string field;      // the slot of the set's variant the export reads: setup_hw
    std::string operation;  // e.g. hw_tbf_prio_narrow_setup; empty: the slot is empty
};

struct TableChoice {
    std::string table;                      // e.g. platform_rev_a
    std::optional<std::string> egress_set;  // none: the line type has no set
    std::optional<std::string> ingress_set;
    std::vector<DeviceOperation> devices;  // the call's devices, egress first
};

// What the call reaches in the table of the named platform; none when the
// platform is not one of platform_names(), or when the line type or a
// variant is outside the tables (the export refuses those).
std::optional<TableChoice> table_choice(std::string_view platform, Export exported,
                                        const CallOptions &call);

// "egress_tbf_prio_narrow variant 1, setup_hw = hw_tbf_prio_narrow_setup",
// "..., setup_hw = noop_operation (writes nothing)", "..., change_sw empty",
// or "no egress set for line type 5".
std::string operation_text(const DeviceOperation &op, uint32_t line_type);

}  // namespace jxqosctl

#endif
