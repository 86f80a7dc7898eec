// SPDX-License-Identifier: MIT
// The tool's one way of running a program: input and output at once, and
// bounds on time and size, so that no child hangs or floods the tool.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kernel/run_program.h"

namespace {

using jxqosctl::ProgramRun;
using jxqosctl::RunLimits;

TEST(RunProgram, InputAndOutputPassWhateverTheirSize)
{
    // Far beyond a pipe's 64 KiB both ways: written and read at once.
    std::string input;
    for (int i = 0; input.size() < (4u << 20); ++i)
        input += "line " + std::to_string(i) + "\n";
    const ProgramRun run = jxqosctl::run_program({"cat"}, &input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.size(), input.size());
    EXPECT_TRUE(run.out == input);
}

TEST(RunProgram, AChildPastItsBoundsIsEndedAndSaysSo)
{
    jxqosctl::set_run_limits(RunLimits{1000, 1u << 20});
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun slow = jxqosctl::run_program({"sleep", "30"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.exit_code, -1);

    const ProgramRun flood = jxqosctl::run_program({"yes"});
    EXPECT_TRUE(flood.too_large);
    EXPECT_LE(flood.out.size(), (1u << 20) + 65536);
    EXPECT_EQ(flood.exit_code, -1);
    jxqosctl::set_run_limits(RunLimits{});

    const ProgramRun missing = jxqosctl::run_program({"/nonexistent/tc"});
    EXPECT_FALSE(missing.started);
}

// A child that stops talking is still held to the deadline: one that
// floods past the bound and then idles, one that closes its output and
// lingers, one that idles with its output open.
TEST(RunProgram, TheDeadlineHoldsHoweverAChildGoesQuiet)
{
    struct Case {
        const char *name;
        const char *script;
        bool timed_out;
        bool too_large;
    };
    const Case cases[] = {
        {"floods, then idles", "head -c 3000000 /dev/zero; exec sleep 30", false, true},
        {"closes its output, lingers", "exec >&- 2>&-; exec sleep 30", true, false},
        {"idles, output open", "exec sleep 30", true, false},
    };
    jxqosctl::set_run_limits(RunLimits{1000, 1u << 20});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run = jxqosctl::run_program({"sh", "-c", c.script});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(run.timed_out, c.timed_out);
        EXPECT_EQ(run.too_large, c.too_large);
        EXPECT_EQ(run.exit_code, -1);
    }
    jxqosctl::set_run_limits(RunLimits{});
}

}  // namespace
