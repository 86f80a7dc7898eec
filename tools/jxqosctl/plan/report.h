/* SPDX-License-Identifier: MIT */
// What jxqosctl prints for a plan and a matrix, as text or as one JSON document.
#ifndef JXQOSCTL_REPORT_H
#define JXQOSCTL_REPORT_H

#include <optional>
#include "out.h"
#include <string>

#include "model/objects.h"
#include "options.h"
#include "plan/plan.h"
#include "platforms.h"

namespace jxqosctl {

// How the platform was chosen: the name given to --platform (none: as this
// process's environment says) and the stand-ins' variables the calls saw.
struct PlatformChoice {
    std::optional<std::string> name;
    Environment environment;
};

// The calls of a matrix: every line type 0..11 by every egress and ingress
// variant 0..3, in that nesting, all with the values of base.
std::vector<PlannedCall> matrix_calls(const CallOptions &base);

// The C call of an export as a firmware engineer would write it.
std::string call_text(Export exported, const CallOptions &call);

void print_plan(Out &out, const PlatformChoice &platform, const PlannedCall &planned,
                const CallTrace &trace);
// The plan as one JSON document, for --json (and --check to add to).
Json plan_json(const PlatformChoice &platform, const PlannedCall &planned, const CallTrace &trace);

// A call on this machine: the platform's table and what chose it, then as a
// plan says it, each script and command with tc's verdict and stderr under
// it, the records decoded, and each device that got nothing with why.
struct MachineChoice {
    std::string name;  // one of platform_names()
    std::string chosen_by;
};
void print_call(Out &out, const MachineChoice &machine, const PlannedCall &planned,
                const CallTrace &trace);
// The same in three parts, for a report printed as the call goes: what is
// known before the export, each step as it ends, what is said after it.
void print_call_head(Out &out, const MachineChoice &machine, const PlannedCall &planned,
                     const CallTrace &trace);
void print_call_step(Out &out, const Step &step, const std::string &platform,
                     const PlannedCall &planned);
void print_call_tail(Out &out, const MachineChoice &machine, const PlannedCall &planned,
                     const CallTrace &trace);
// The devices of a flush on which tc found nothing to delete: the root qdisc
// the kernel's default, no ingress or clsact qdisc.
std::vector<std::string> nothing_to_remove(const PlannedCall &planned, const CallTrace &trace);
// A flush that returned 0 and whose only records are of such devices.
bool flush_found_nothing(const PlannedCall &planned, const CallTrace &trace);

void print_matrix(Out &out, const PlatformChoice &platform, const CallOptions &base,
                  const std::vector<PlannedCall> &calls, const std::vector<CallTrace> &traces);
void print_matrix_json(Out &out, const PlatformChoice &platform, const CallOptions &base,
                       const std::vector<PlannedCall> &calls, const std::vector<CallTrace> &traces);

}  // namespace jxqosctl

#endif
