/* SPDX-License-Identifier: MIT */
// A result of the library's exports with what it means, as the tool prints
// it: "-2 (no platform entry for the line type)", "256 (tc exited 1)".
#ifndef JXQOSCTL_RESULT_TEXT_H
#define JXQOSCTL_RESULT_TEXT_H

#include <string>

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

}  // namespace jxqosctl

#endif
