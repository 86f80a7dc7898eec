// SPDX-License-Identifier: MIT

#include "calls.h"
#include "commands/commands.h"
#include "watch.h"

namespace jxqosctl {

// Calls the library for real: the queues, the guest prefixes, the export;
// then says what it did, as a plan would have said it would.
int run_call(const Invocation &inv)
{
    CallTrace trace;
    load_call_state(inv.call, [&](QueueListName list, const QueueSpec &, int result) {
        (list == QueueListName::wan ? trace.wan_queue_results : trace.ingress_queue_results)
            .push_back(result);
    });
    const MachineChoice machine = machine_platform();
    watch_call();
    trace.result = call_export(inv.exported, inv.call);
    trace.steps = watched_steps();
    print_call(standard_out(), machine, PlannedCall{inv.exported, inv.call}, trace);
    // A setup or change that wrote nothing shapes nothing, whatever it returned.
    const bool wrote = inv.exported == Export::flush || trace.ran_scripts();
    return trace.exit_status() == kExitOk && wrote ? kExitOk : kExitFailed;
}

}  // namespace jxqosctl
