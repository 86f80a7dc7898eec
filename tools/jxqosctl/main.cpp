// SPDX-License-Identifier: MIT
// jxqosctl: drives libjxqos by hand on the router, and shows on a development
// machine which scripts and tc commands a call would write and run.
#include <cstdio>
#include <string>

#include "calls.h"
#include "commands/commands.h"
#include "kernel/run_program.h"
#include "options.h"

namespace {

using jxqosctl::Invocation;
using jxqosctl::Mode;

struct Dispatch {
    Mode mode;
    int (*run)(const Invocation &);
};

constexpr Dispatch kCommands[] = {
    {Mode::help, jxqosctl::run_help},     {Mode::version, jxqosctl::run_version},
    {Mode::call, jxqosctl::run_call},     {Mode::status, jxqosctl::run_status},
    {Mode::verify, jxqosctl::run_verify},
#if JXQOSCTL_PLANS
    {Mode::plan, jxqosctl::run_plan},     {Mode::matrix, jxqosctl::run_matrix},
#else
    {Mode::plan, jxqosctl::run_unplanned}, {Mode::matrix, jxqosctl::run_unplanned},
#endif
};

}  // namespace

int main(int argc, char **argv)
{
    const std::string selector =
        jxqosctl::stand_ins_in_use()
            ? "the stand-ins take from HULENV_HWREVISION and JXCONF_QOS_ENGINE (now " +
                  jxqosctl::stand_in_variables() + ")"
            : std::string();
    const jxqosctl::ParseResult parsed = jxqosctl::parse_command_line(argc, argv, selector);
    // A refused line that asked for JSON still answers in JSON, so that a
    // script reading the document learns why instead of getting nothing.
    if (!parsed.invocation)
        return jxqosctl::report_failure(jxqosctl::standard_out(), jxqosctl::standard_err(),
                                        parsed.json, "", parsed.error, jxqosctl::kExitUsage);
    const Invocation &inv = *parsed.invocation;
    jxqosctl::set_run_limits(
        jxqosctl::RunLimits{inv.timeout_seconds * 1000, jxqosctl::RunLimits{}.output_bytes});
    int exit_code = jxqosctl::kExitOk;
    for (const Dispatch &command : kCommands) {
        if (command.mode == inv.mode)
            exit_code = command.run(inv);
    }
    jxqosctl::standard_out().flush();
    return exit_code;
}
