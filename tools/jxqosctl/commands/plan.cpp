// SPDX-License-Identifier: MIT
#include <algorithm>

#include "commands/commands.h"
#include "plan/check.h"

namespace jxqosctl {
namespace {

// Answers plan and its matrix form: both build a list of calls, hand it to run_or_explain and
// print the traces that come back. run_plan puts the call asked for last in the list, whatever
// goes before it, and so reads its trace from the back of the result. Under --check the scripts
// are then tried on the devices call_devices collects: those named, in egress, hardware, ingress
// order, each once, with missing and empty names left out.
std::vector<std::string> call_devices(const CallOptions &c)
{
    std::vector<std::string> out;
    for (const auto &dev : {c.egress_dev, c.hw_dev, c.ingress_dev}) {
        if (dev && !dev->empty() && std::find(out.begin(), out.end(), *dev) == out.end())
            out.push_back(*dev);
    }
    return out;
}

}  // namespace

int run_plan(const Invocation &inv)
{
    std::optional<Environment> env;
    const PlatformChoice choice = platform_choice(inv, env);
    // A change or flush is tried on the kernel after the setup it applies to.
    std::vector<PlannedCall> calls;
    calls.reserve(2);
    if (inv.check && inv.exported != Export::setup) {
        CallOptions setup = inv.call;
        // A flush passes no rates, so the setup put before it gets the matrix's; only the copy
        // changes, not the flush itself.
        if (inv.exported == Export::flush) {
            setup.egress_rate = kMatrixEgressRate;
            setup.ingress_rate = kMatrixIngressRate;
        }
        calls.push_back(PlannedCall{Export::setup, setup});
    }
    calls.push_back(PlannedCall{inv.exported, inv.call});
    int exit_code = kExitOk;
    const std::optional<PlanRun> plan = run_or_explain(calls, env, inv.json, exit_code);
    if (!plan)
        return exit_code;
    const CallTrace &trace = plan->calls.back();
    if (inv.dot) {
        const Intent intent = intent_from_scripts(scripts_of(trace));
        print_dot(standard_out(), call_text(inv.exported, inv.call), intent.devices);
        return trace.exit_status();
    }
    std::optional<CheckReport> check;
    if (inv.check) {
        std::vector<const CallTrace *> before;
        // One call leaves this list empty, two leave the setup in it; the pointers hold because
        // plan outlives the check.
        for (size_t i = 0; i + 1 < plan->calls.size(); ++i)
            before.push_back(&plan->calls[i]);
        check = check_plan(call_devices(inv.call), before, trace);
    }
    // The check outranks the call: one that could not run gives kExitNoPlan even when the call
    // failed, and a rejected script turns a good call into kExitFailed.
    int exit = trace.exit_status();
    if (check && !check->error.empty())
        exit = kExitNoPlan;
    else if (check && check->rejected() > 0)
        exit = kExitFailed;
    if (inv.json) {
        Json doc = plan_json(choice, calls.back(), trace);
        if (check)
            doc["check"] = check_json(*check);
        // The call's own exit_status stays beside what the whole run exits.
        doc["exit_code"] = exit;
        standard_out() << dump_json(doc) << '\n';
    } else {
        print_plan(standard_out(), choice, calls.back(), trace);
        if (check)
            print_check(standard_out(), *check);
    }
    return exit;
}

int run_matrix(const Invocation &inv)
{
    std::optional<Environment> env;
    const PlatformChoice choice = platform_choice(inv, env);
    const std::vector<PlannedCall> calls = matrix_calls(inv.call);
    int exit_code = kExitOk;
    const std::optional<PlanRun> plan = run_or_explain(calls, env, inv.json, exit_code);
    if (!plan)
        return exit_code;
    if (inv.json)
        print_matrix_json(standard_out(), choice, inv.call, calls, plan->calls);
    else
        print_matrix(standard_out(), choice, inv.call, calls, plan->calls);
    // The highest status counts, so calls that end 0, 1, 0 make the matrix end 1.
    for (const CallTrace &trace : plan->calls)
        exit_code = std::max(exit_code, trace.exit_status());
    return exit_code;
}

}  // namespace jxqosctl
