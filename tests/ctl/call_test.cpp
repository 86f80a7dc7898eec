// SPDX-License-Identifier: MIT
// jxqosctl setup/change/flush: the library called for real, here inside the
// test binary's private /var and with the test fake tc first on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/private_var.h"
#include "tool_run.h"

#ifndef FAKE_TC_DIR
#error "the build sets FAKE_TC_DIR"
#endif

namespace {

using ctltest::run_jxqosctl;
using ctltest::ToolRun;
using testsupport::file_exists;
using testsupport::file_text;

// Log that the fake tc writes: one "$ tc ARGUMENTS" line per run and, for -batch, the script's
// text after it. It lies under /var, so clearing /var also empties it, and comparing it whole
// checks the number and order of the runs.
constexpr const char *kTcLog = "/var/fake-tc.log";

class CallTest : public testing::Test {
protected:
    // A log or script left by an earlier test would break the whole-text comparisons and the
    // checks that a file is absent.
    void SetUp() override { testsupport::clear_var(); }

    ToolRun call(const std::vector<std::string> &args, const char *rules = nullptr)
    {
        // The fake's directory goes first so that it is found before a real tc; the rest of PATH
        // stays for the other programs.
        const std::string path = std::string(FAKE_TC_DIR) + ":" + std::getenv("PATH");
        return run_jxqosctl(
            args, {{"PATH", path},
                   {"FAKE_TC_LOG", kTcLog},
                   {"FAKE_TC_RULES", rules ? std::optional<std::string>(rules) : std::nullopt},
                   {"HULENV_HWREVISION", std::nullopt},
                   {"JXCONF_QOS_ENGINE", std::nullopt}});
    }
};

// In the script the rate 8000 becomes "bandwidth 8000kbit" and -4 becomes "overhead -4". The last
// argument also shows that a value starting with a dash is not taken for an option.
const std::vector<std::string> kSetup = {"setup", "--line-type",       "2",    "--egress-variant",
                                         "1",     "--egress-dev",      "eth0", "--egress-rate",
                                         "8000",  "--egress-overhead", "-4"};

TEST_F(CallTest, SetupRunsTheScriptsOnThisMachine)
{
    const ToolRun run = call(kSetup);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "jxqos_setup returned 0, nothing logged\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(file_text("/var/tc-eth0.setup"),
              "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 8000kbit plimoserv8 "
              "raw overhead -4 noatm flows  no-ack-filter tzo-ack-clfy\n");
    // The expected log is built from the files left in /var, so it proves that tc was handed that
    // same text, the tree first and the tafilter script second.
    EXPECT_EQ(file_text(kTcLog), "$ tc -batch /var/tc-eth0.setup\n" +
                                     file_text("/var/tc-eth0.setup") +
                                     "$ tc -batch /var/tc-eth0-tafilter.setup\n" +
                                     file_text("/var/tc-eth0-tafilter.setup"));
}

// A tc that rejects a script: the library logs it through the platform's
// logger (the stand-in prints to stderr) and the tool exits 1.
TEST_F(CallTest, LoggedFailureExitsOneAndReachesThePlatformLogger)
{
    // The fake tc exits 1 for the tafilter script. The log shows 256 because system_no_sh returns
    // the raw wait status, which holds exit code 1 as 1 << 8. The library call still returns 0, so
    // the tool's exit code comes from the logged record.
    const ToolRun run = call(kSetup, "tafilter=1");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "jxqos_setup returned 0, 1 record logged\n");
    EXPECT_TRUE(run.err.starts_with("jxqos_setup: sw egress on (eth0) failed: (256) (")) << run.err;
}

TEST_F(CallTest, FlushAndChangeReachTheirExports)
{
    const ToolRun flush =
        call({"flush", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "eth0"});
    EXPECT_EQ(flush.exit_code, 0) << flush.err;
    // The order is that of kQdiscsDeleted in teardown.
    EXPECT_EQ(file_text(kTcLog),
              "$ tc qdisc del dev eth0 root\n"
              "$ tc qdisc del dev eth0 ingress\n"
              "$ tc qdisc del dev eth0 clsact\n");
    // Without this the log would still hold the deletions of the flush.
    testsupport::clear_var();
    const ToolRun change = call({"change", "--line-type", "2", "--egress-variant", "1",
                                 "--egress-dev", "eth0", "--egress-rate", "9000"});
    EXPECT_EQ(change.exit_code, 0) << change.err;
    EXPECT_EQ(change.out, "jxqos_change returned 0, nothing logged\n");
    EXPECT_TRUE(file_exists("/var/tc-eth0.change"));
}

TEST_F(CallTest, QueuesAreAddedBeforeTheCall)
{
    // The LLQ tree of egress variant 2 is built from the WAN queue list.
    const ToolRun run =
        call({"setup", "--line-type", "2", "--egress-variant", "2", "--egress-dev", "eth0",
              "--egress-rate", "8000", "--wan-queue", "id=5,prio=1,weight=60,default",
              "--wan-queue", "id=6,prio=2,weight=40"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string script = file_text("/var/tc-eth0.setup");
    // The blank after the id keeps 10:5 from matching a longer minor number such as 10:50.
    const size_t first = script.find("classid 10:5 ");
    const size_t second = script.find("classid 10:6 ");
    EXPECT_NE(first, std::string::npos) << script;
    EXPECT_NE(second, std::string::npos) << script;
    EXPECT_LT(first, second);
}

// Refused before any call: nothing written, no tc started, even where the
// bad value follows good ones.
TEST_F(CallTest, RefusedLineCallsNothing)
{
    // The bad prio=x comes last, after a complete and valid setup, so a tool that acted while
    // still parsing would leave a script or a log behind.
    const ToolRun run = call({"setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev",
                              "eth0", "--egress-rate", "8000", "--wan-queue", "id=1,prio=x"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(file_exists("/var/tc-eth0.setup"));
    EXPECT_FALSE(file_exists(kTcLog));
}

}  // namespace
