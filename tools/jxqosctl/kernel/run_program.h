/* SPDX-License-Identifier: MIT */
// How the tool runs a program (tc, ip): input written and output read at
// once, within bounds of time and size.
#ifndef JXQOSCTL_KERNEL_RUN_PROGRAM_H
#define JXQOSCTL_KERNEL_RUN_PROGRAM_H

#include <cstddef>
#include <string>
#include <vector>

namespace jxqosctl {

// A program run to its end: exit code (-1 when it could not start or was
// killed), its standard output and error.
struct ProgramRun {
    bool started = false;
    int exit_code = -1;
    bool timed_out = false;  // killed when it had not ended within the bound
    bool too_large = false;  // killed when it wrote more than the bound
    int signal = 0;          // the signal that ended it, when one did
    std::string out;
    std::string err;
};

// Bounds on every program the tool runs: tc that never answers or that
// floods ends the run, reported, instead of hanging or growing the tool.
struct RunLimits {
    unsigned timeout_ms = 10000;
    size_t output_bytes = 16u << 20;
};
void set_run_limits(const RunLimits &limits);
// Runs argv[0] found on PATH, with input (when given) on its standard input.
ProgramRun run_program(const std::vector<std::string> &argv, const std::string *input = nullptr);
const RunLimits &run_limits();

}  // namespace jxqosctl

#endif
