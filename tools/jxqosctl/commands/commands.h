/* SPDX-License-Identifier: MIT */
// The commands of jxqosctl, one file each; main dispatches to them. Each
// builds its report once and prints it as text or as JSON.
#ifndef JXQOSCTL_COMMANDS_COMMANDS_H
#define JXQOSCTL_COMMANDS_COMMANDS_H

#include <optional>
#include "out.h"
#include <string>
#include <vector>

#include "model/compare.h"
#include "options.h"
#include "plan/plan.h"
#include "plan/report.h"

namespace jxqosctl {

int run_help(const Invocation &inv);     // help, --help
int run_version(const Invocation &inv);  // --version
int run_call(const Invocation &inv);     // setup, change, flush on this machine
int run_plan(const Invocation &inv);     // plan setup|change|flush [--check]
int run_matrix(const Invocation &inv);   // plan matrix
int run_status(const Invocation &inv);   // status
int run_verify(const Invocation &inv);   // verify
// plan and matrix in a build that plans nothing: says so, exit 3.
int run_unplanned(const Invocation &inv);

// Says on err why a command could not answer ("jxqosctl: SUBJECT: MESSAGE",
// or "jxqosctl: MESSAGE" for an empty subject)
// and, under --json, on out as {"error": MESSAGE, "exit_code": N}; returns
// exit_code.
int report_failure(Out &out, Out &err, bool json, const char *subject, const std::string &message,
                   int exit_code);

// What the plan commands and verify setup share.
// Runs the calls in a plan, or says why it cannot be had (exit_code 3).
std::optional<PlanRun> run_or_explain(const std::vector<PlannedCall> &calls,
                                      const std::optional<Environment> &env, bool json,
                                      int &exit_code);
// The platform an invocation plans on, and the environment its child gets.
PlatformChoice platform_choice(const Invocation &inv, std::optional<Environment> &child_env);
// The scripts of a trace, in the order tc ran them.
std::vector<ScriptText> scripts_of(const CallTrace &trace);

}  // namespace jxqosctl

#endif
