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
// As printed after "returned": 0 alone, any other result with its meaning.
std::string returned_text(int result, bool exit_code = false);

}  // namespace jxqosctl

#endif
