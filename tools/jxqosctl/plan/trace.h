/* SPDX-License-Identifier: MIT */
// Turns a plan's capture stream into one trace per call.
#ifndef JXQOSCTL_TRACE_H
#define JXQOSCTL_TRACE_H

#include <cstddef>
#include <vector>

#include "plan/frames.h"
#include "plan/plan.h"

namespace jxqosctl {

PlanRun assemble_plan(const std::vector<Frame> &frames, size_t call_count);

}  // namespace jxqosctl

#endif
