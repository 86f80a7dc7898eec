/* SPDX-License-Identifier: MIT */
// The calls into the library that a real run and a plan make alike.
#ifndef JXQOSCTL_CALLS_H
#define JXQOSCTL_CALLS_H

#include <functional>
#include <string>

#include "options.h"
#include "plan/report.h"

namespace jxqosctl {

enum class QueueListName { wan, ingress };

// Adds the call's queues in order, reporting each add's result, then stores
// the guest prefixes when any was given.
void load_call_state(const CallOptions &call,
                     const std::function<void(QueueListName, const QueueSpec &, int)> &added);

// Makes the export's call and returns its result.
int call_export(Export exported, const CallOptions &call);

// The platform table the library chooses on this machine and what chose it:
// the hardware revision of a group, else the first engine the platform
// reports, else none of them.
MachineChoice machine_platform();

// Runs one command of a call through the platform's runner and ends it when
// it has not ended within seconds (0: no bound): a watchdog process kills
// the children of this process that are still running then. killed says
// whether it did. Returns what the runner returned.
int run_bounded(int (*run)(const char *), const char *cmdline, unsigned seconds, bool &killed);

// Whether the platform libraries are the development stand-ins, which take
// the hardware revision and the engine from HULENV_HWREVISION and
// JXCONF_QOS_ENGINE: then where the platform comes from can be said.
bool stand_ins_in_use();
// "HULENV_HWREVISION=9101, JXCONF_QOS_ENGINE unset", as the stand-ins see them.
std::string stand_in_variables();

}  // namespace jxqosctl

#endif
