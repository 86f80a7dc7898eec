/* SPDX-License-Identifier: MIT */
// The fuzz harness checks every command and script line against the one line
// model that jxqosctl reads scripts with (tools/jxqosctl/model/tc_line.h).
#ifndef JXQOS_TESTS_FUZZ_LINE_SHAPES_H
#define JXQOS_TESTS_FUZZ_LINE_SHAPES_H

#include "model/tc_line.h"

namespace shapes {

using tcline::batch_safe_device_name;
using tcline::check_command;
using tcline::check_script;

}  // namespace shapes

#endif
