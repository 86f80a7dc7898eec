// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "commands/commands.h"

#ifndef JXQOSCTL_PLANS
#error "the build sets JXQOSCTL_PLANS"
#endif

namespace jxqosctl {

// Stands between the commands and the planner. run_or_explain turns a missing recorder, a missing
// namespace or a planner's error into one report, an empty result and kExitNoPlan in exit_code; on
// success it leaves exit_code alone, so the caller sets it first. platform_choice prepares the
// environment for such a plan, and scripts_of takes the scripts back out of a trace.
std::optional<PlanRun> run_or_explain(const std::vector<PlannedCall> &calls,
                                      const std::optional<Environment> &env, bool json,
                                      int &exit_code)
{
    const auto cannot_plan = [&](const std::string &why) {
        exit_code =
            report_failure(standard_out(), standard_err(), json, "cannot plan", why, kExitNoPlan);
        return std::nullopt;
    };
#if !JXQOSCTL_PLANS
    (void)calls;
    (void)env;
    return cannot_plan(
        "this is the router's jxqosctl, which plans nothing "
        "(plan on the machine that builds the firmware)");
#else
    const std::optional<std::string> recorder = recorder_directory();
    if (!recorder)
        return cannot_plan(
            "the recorder tc is not installed beside jxqosctl (recorder/tc or " JXQOSCTL_LIBEXEC_RELATIVE
            "/tc)");
    // This is the planner's overload with three arguments, not the command of the same name.
    PlanRun plan = run_plan(calls, env, *recorder);
    if (plan.no_namespace)
        return cannot_plan(*plan.no_namespace);
    if (plan.error)
        return cannot_plan(*plan.error);
    return plan;
#endif
}

// In a build without plans run_or_explain reports before it looks at the calls, so an empty list
// will do.
int run_unplanned(const Invocation &inv)
{
    int exit_code = kExitNoPlan;
    run_or_explain({}, std::nullopt, inv.json, exit_code);
    return exit_code;
}

// With no platform named, child_env stays as the caller passed it and choice records two variables
// of this process; an unset one is kept as nullopt, apart from one set to nothing.
PlatformChoice platform_choice(const Invocation &inv, std::optional<Environment> &child_env)
{
    PlatformChoice choice{inv.platform, {}};
    if (inv.platform) {
        child_env = platform_environment(*inv.platform);
        choice.environment = *child_env;
    } else {
        for (const char *name : {"HULENV_HWREVISION", "JXCONF_QOS_ENGINE"}) {
            const char *value = std::getenv(name);
            choice.environment.emplace_back(
                name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    return choice;
}

// The scripts of a trace, in the order tc ran them.
std::vector<ScriptText> scripts_of(const CallTrace &trace)
{
    std::vector<ScriptText> out;
    for (const Step &step : trace.steps) {
        if (const auto *run = std::get_if<TcRun>(&step)) {
            // A run without a batch file, or whose script was not read, is left out. The device is
            // the first one the path names, or empty when it names none.
            if (!run->batch_path().empty() && run->script_read)
                out.push_back({run->batch_path(),
                               run->script,
                               tcline::script_names(run->batch_path()).empty()
                                   ? std::string()
                                   : tcline::script_names(run->batch_path()).front().dev,
                               {}});
        }
    }
    return out;
}

}  // namespace jxqosctl
