/* SPDX-License-Identifier: MIT */
// A result of the library's exports with what it means, as the tool prints
// it: "-2 (no platform entry for the line type)", "256 (tc exited 1)".
#ifndef JXQOSCTL_RESULT_TEXT_H
#define JXQOSCTL_RESULT_TEXT_H

#include <optional>
#include <string>
#include <string_view>

#include "options.h"

namespace jxqosctl {

// A flush's positive result is tc's exit code; a setup's or change's is the
// raw wait status of tc -batch.
std::string result_text(int result, bool exit_code = false);
// What a wait status of system_no_sh says of tc: "tc exited 1", "tc killed
// by signal 9", or, for a negative one or an exit of 127, "could not start tc".
std::string status_meaning(int status);
// As printed after "returned": 0 alone, any other result with its meaning.
std::string returned_text(int result, bool exit_code = false);
// A record of the library's with the result it ends in decoded:
// "jxqos_setup: sw egress on (eth0) failed: 256 (tc exited 1)".
std::string decoded_record(const std::string &message, bool exit_code = false);

// Why an operation refused the call's values with -22, where the values
// say it: "the ingress split needs at least one ingress queue (none given)".
// ingress: the operation shapes the ingress side, and reads its rate and
// overhead. None when the values do not tell.
std::optional<std::string> refused_value(std::string_view operation, const CallOptions &call,
                                         bool ingress);

// A record as a report prints it: decoded, and a -22 said as the value it
// refused when refused_value knows it ("...failed: the ingress split needs
// at least one ingress queue (none given): -22 (invalid value)").
std::string record_text(const std::string &message, bool exit_code,
                        const std::optional<std::string> &refused);

}  // namespace jxqosctl

#endif
