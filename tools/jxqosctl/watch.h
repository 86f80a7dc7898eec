/* SPDX-License-Identifier: MIT */
// What a call on this machine does inside the process: jxqosctl's own
// system_no_sh, which the library's calls reach before the platform's, keeps
// each command with its wait status and what tc wrote to stderr, and the
// logger adds each record, all in the order they happened.
#ifndef JXQOSCTL_WATCH_H
#define JXQOSCTL_WATCH_H

#include <functional>
#include <vector>

#include "plan/plan.h"

namespace jxqosctl {

// From now on the library's commands and records are kept as steps, each
// handed to on_step too as it ends; a tc still running after timeout_seconds
// is ended.
void watch_call(unsigned timeout_seconds, std::function<void(const Step &)> on_step);
// The steps kept since watch_call, handed over once; on_step is dropped with
// them, so it may hold what lives only as long as the call.
std::vector<Step> watched_steps();
// The logger's record, kept when a call is watched.
void watch_record(LogRecord record);

}  // namespace jxqosctl

#endif
