// SPDX-License-Identifier: MIT

#include <signal.h>

#include "calls.h"
#include "logger.h"
#include "commands/commands.h"
#include "watch.h"

namespace jxqosctl {
namespace {

// A reader that goes away (jxqosctl setup | head -1) must not end the tool
// inside a call, holding its device: while the report is written during the
// call, a closed pipe fails the write instead of raising SIGPIPE. tc itself
// runs with the default.
template <typename Print>
void write_during_call(Print print)
{
    struct sigaction ignore = {};
    struct sigaction was = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &was);
    print();
    standard_out().flush();
    sigaction(SIGPIPE, &was, nullptr);
}

}  // namespace

// Calls the library for real: the queues, the guest prefixes, the export;
// then says what it did, as a plan would have said it would, each step as
// it ends (a pipe reads it as it comes, and a tc that hangs is seen hang).
int run_call(const Invocation &inv)
{
    CallTrace trace;
    load_call_state(inv.call, [&](QueueListName list, const QueueSpec &, int result) {
        (list == QueueListName::wan ? trace.wan_queue_results : trace.ingress_queue_results)
            .push_back(result);
    });
    const MachineChoice machine = machine_platform();
    const PlannedCall planned{inv.exported, inv.call};
    Out &out = standard_out();
    write_during_call([&] { print_call_head(out, machine, planned, trace); });
    report_records();
    watch_call(inv.timeout_seconds, [&](const Step &step) {
        write_during_call([&] { print_call_step(out, step, machine.name, planned); });
    });
    trace.result = call_export(inv.exported, inv.call);
    trace.steps = watched_steps();
    print_call_tail(out, machine, planned, trace);
    if (flush_found_nothing(planned, trace))
        return kExitOk;
    // A setup or change that wrote nothing shapes nothing, whatever it returned.
    const bool wrote = inv.exported == Export::flush || trace.ran_scripts();
    return trace.exit_status() == kExitOk && wrote ? kExitOk : kExitFailed;
}

}  // namespace jxqosctl
