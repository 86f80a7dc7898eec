/* SPDX-License-Identifier: MIT */
// The calls into the library that a real run and a plan make alike.
#ifndef JXQOSCTL_CALLS_H
#define JXQOSCTL_CALLS_H

#include <functional>

#include "options.h"

namespace jxqosctl {

enum class QueueListName { wan, ingress };

// Adds the call's queues in order, reporting each add's result, then stores
// the guest prefixes when any was given.
void load_call_state(const CallOptions &call,
                     const std::function<void(QueueListName, const QueueSpec &, int)> &added);

// Makes the export's call and returns its result.
int call_export(Export exported, const CallOptions &call);

}  // namespace jxqosctl

#endif
