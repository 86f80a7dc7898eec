/* SPDX-License-Identifier: MIT */
// Runs the built jxqosctl as a child and collects what it printed.
#ifndef JXQOS_TESTS_CTL_TOOL_RUN_H
#define JXQOS_TESTS_CTL_TOOL_RUN_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ctltest {

struct ToolRun {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// args follow the program name; wrapper, when given, is a program and its
// arguments that runs jxqosctl as its next one (a program that changes what
// the child may do).
ToolRun run_jxqosctl(const std::vector<std::string> &args, const EnvChanges &env = {},
                     const std::vector<std::string> &wrapper = {});

std::vector<std::string> lines_of(const std::string &text);

// Whether the jxqosctl under test plans: the router's build leaves plans,
// and verify against a plan, to the host build.
#ifndef JXQOSCTL_PLANS
#error "the build sets JXQOSCTL_PLANS"
#endif
inline constexpr bool kToolPlans = JXQOSCTL_PLANS != 0;
// plan ..., or verify setup ...
bool asks_for_plan(const std::vector<std::string> &args);

}  // namespace ctltest

#endif
