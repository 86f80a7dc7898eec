// SPDX-License-Identifier: MIT
// jxqosctl setup/change/flush: the library called for real, here inside the
// test binary's private /var and with the test fake tc first on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Drives the command-line tool through whole setup, change and flush calls and checks exit code,
// printed report, files under /var and the commands tc received. The fixture empties /var before
// each test and puts a scripted tc ahead of the real one on PATH, so a test picks tc's verdict and
// then reads back what reached it. Tests that need a tc which hangs, kills itself or prints
// kernel-like errors write their own shell script as tc. Platform variables are passed explicitly
// with each run, because the caller's environment would otherwise change the expected lines.
constexpr const char *kTcLog = "/var/fake-tc.log";

// Scripts and the tc log live at fixed paths, so a leftover from one test would satisfy or break
// the checks of the next; clearing in SetUp keeps tests independent of their order.
class CallTest : public testing::Test {
protected:
    void SetUp() override { testsupport::clear_var(); }

    // Runs the tool with the fake tc found first and the rest of PATH kept behind it. The rules
    // make a chosen step fail, as "tafilter=1" does for the tafilter script; null leaves the
    // variable unset and tc succeeds. Both platform variables are unset as well, which gives
    // revision 0 and no engine, the generic platform.
    ToolRun call(const std::vector<std::string> &args, const char *rules = nullptr)
    {
        const std::string path = std::string(FAKE_TC_DIR) + ":" + std::getenv("PATH");
        return run_jxqosctl(
            args, {{"PATH", path},
                   {"FAKE_TC_LOG", kTcLog},
                   {"FAKE_TC_RULES", rules ? std::optional<std::string>(rules) : std::nullopt},
                   {"HULENV_HWREVISION", std::nullopt},
                   {"JXCONF_QOS_ENGINE", std::nullopt}});
    }
};

// The call most tests share: on the generic platform it becomes jxqos_setup(2, 1, 0, "eth0", NULL,
// NULL, 8000, -4, 0, 0) and writes two scripts, the cake line first and the tafilter second.
// Changing a value here changes expected lines throughout the tests below.
const std::vector<std::string> kSetup = {"setup", "--line-type",       "2",    "--egress-variant",
                                         "1",     "--egress-dev",      "eth0", "--egress-rate",
                                         "8000",  "--egress-overhead", "-4"};

TEST_F(CallTest, SetupRunsTheScriptsOnThisMachine)
{
    const ToolRun run = call(kSetup);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The leading newline makes the check match a whole last line and not just the tail of a
    // longer one.
    EXPECT_TRUE(run.out.ends_with("\njxqos_setup returned 0, nothing logged\n")) << run.out;
    EXPECT_EQ(run.err, "");
    // The two blanks after "flows" are right: the cake line's format has a word for ingress there,
    // which is empty for an egress cake but still leaves its blank.
    EXPECT_EQ(file_text("/var/tc-eth0.setup"),
              "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 8000kbit plimoserv8 "
              "raw overhead -4 noatm flows  no-ack-filter tzo-ack-clfy\n");
    // The fake tc logs its command line after "$ " and then the batch file it was given. Comparing
    // the whole log therefore proves the order of the two runs, that nothing else ran, and that
    // each file was complete when tc read it.
    EXPECT_EQ(file_text(kTcLog), "$ tc -batch /var/tc-eth0.setup\n" +
                                     file_text("/var/tc-eth0.setup") +
                                     "$ tc -batch /var/tc-eth0-tafilter.setup\n" +
                                     file_text("/var/tc-eth0-tafilter.setup"));
}

// A tc that rejects a script: the library logs it through the platform's
// logger and the tool exits 1. The report says the record once, decoded: the
// stand-in logger's echo on stderr is not said again.
TEST_F(CallTest, LoggedFailureExitsOneAndIsSaidOnce)
{
    const ToolRun run = call(kSetup, "tafilter=1");
    // The export itself still returns 0 when tc rejects a script; the logged record is what turns
    // the tool's exit code into 1.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("\njxqos_setup returned 0, 1 record logged\n")) << run.out;
    EXPECT_EQ(run.err, "");
    const std::string both = run.out + run.err;
    const std::string record = "sw egress on (eth0) failed";
    const size_t first = both.find(record);
    ASSERT_NE(first, std::string::npos) << both;
    EXPECT_EQ(both.find(record, first + 1), std::string::npos) << both;
}

TEST_F(CallTest, FlushAndChangeReachTheirExports)
{
    const ToolRun flush =
        call({"flush", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "eth0"});
    EXPECT_EQ(flush.exit_code, 0) << flush.err;
    // Equality with the whole log fixes the teardown order root, ingress, clsact, and shows that a
    // flush hands tc no batch script.
    EXPECT_EQ(file_text(kTcLog),
              "$ tc qdisc del dev eth0 root\n"
              "$ tc qdisc del dev eth0 ingress\n"
              "$ tc qdisc del dev eth0 clsact\n");
    testsupport::clear_var();
    const ToolRun change = call({"change", "--line-type", "2", "--egress-variant", "1",
                                 "--egress-dev", "eth0", "--egress-rate", "9000"});
    EXPECT_EQ(change.exit_code, 0) << change.err;
    EXPECT_TRUE(change.out.ends_with("\njxqos_change returned 0, nothing logged\n")) << change.out;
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
    const size_t first = script.find("classid 10:5 ");
    const size_t second = script.find("classid 10:6 ");
    // Both positions need their own check: npos is the largest size_t, so a missing second class
    // would still pass the order comparison below. The blank ending each search text keeps 10:5
    // from matching a longer id such as 10:50.
    EXPECT_NE(first, std::string::npos) << script;
    EXPECT_NE(second, std::string::npos) << script;
    EXPECT_LT(first, second);
}

// Takes its arguments by value, so the shared kSetup is left as it was.
std::vector<std::string> with_timeout(std::vector<std::string> args)
{
    args.insert(args.end(), {"--timeout", "1"});
    return args;
}

// A tc of the test's own, first on PATH: what it writes and how it ends.
class OwnTc {
public:
    // The body runs as a shell script and sees tc's arguments as positional parameters. For "tc
    // -batch /var/tc-eth0.setup" the path is $2; for "tc qdisc del dev eth0 root" the qdisc is $5.
    // Bodies in the tests select on these two.
    explicit OwnTc(const std::string &body)
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a string literal.
        char dir_template[] = "/tmp/jxqosctl-tc-XXXXXX";
        dir_ = mkdtemp(dir_template);
        const std::string path = dir_ + "/tc";
        std::FILE *f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
        // The file has to be closed before it is run, since Linux refuses to execute a file that
        // is open for writing. fopen sets no execute bit, hence the chmod.
        std::fclose(f);
        chmod(path.c_str(), 0755);
    }
    ~OwnTc()
    {
        // The script goes first because rmdir removes only an empty directory.
        std::remove((dir_ + "/tc").c_str());
        rmdir(dir_.c_str());
    }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

// Each call says what it did: the platform and what chose it, the scripts
// and commands with tc's verdict and stderr under each, the records
// decoded, the devices that got nothing and why; and it exits 0 only when
// the export returned 0, nothing was logged and, for setup and change,
// something was written.
TEST_F(CallTest, EachCallSaysWhatItDid)
{
    const std::vector<std::string> eth0_tbf = {"--line-type",  "2",   "--egress-variant", "1",
                                               "--egress-dev", "eth0"};
    // One call and what it must report. A non-null path overrides the whole PATH, including a tc
    // given in own_tc; rules only matter when the fake tc is the one found.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *rules;             // for the fake tc
        const char *own_tc;            // a tc of the test's own instead, or nullptr
        const char *path;              // PATH instead, or nullptr
        ctltest::EnvChanges platform;  // the stand-ins' variables set
        int exit_code;
        std::vector<std::string> lines;  // lines of the output, in order
    };
    const std::string generic =
        "platform generic (table platform_generic): hardware revision 0 is in no group, no "
        "engine reported (the stand-ins: HULENV_HWREVISION unset, JXCONF_QOS_ENGINE unset)";
    // Script failures are logged as raw wait statuses: exit 1 is 256, exit 2 is 512, and a kill by
    // signal 9 is 9. Flush failures are already decoded, so there exit 2 is logged as 2. Exit 2 is
    // forgiven for ingress and clsact but not for root, which is why "root=2" logs a record and
    // "ingress=2" does not. When all three deletions exit 2 with tc's messages for a qdisc that is
    // not there, the tool expects exit 0 even though the root failure is logged.
    const Case cases[] = {
        {"a clean setup",
         kSetup,
         nullptr,
         nullptr,
         nullptr,
         {},
         0,
         {generic, "jxqos_setup(2, 1, 0, \"eth0\", NULL, NULL, 8000, -4, 0, 0)",
          "  eth0 egress: egress_generic variant 1, setup_sw = egress_cake_setup",
          "  script /var/tc-eth0.setup: tc exited 0",
          "  script /var/tc-eth0-tafilter.setup: tc exited 0",
          "jxqos_setup returned 0, nothing logged"}},
        {"a script tc refuses",
         kSetup,
         "tafilter=1",
         nullptr,
         nullptr,
         {},
         1,
         {"  script /var/tc-eth0.setup: tc exited 0",
          "  script /var/tc-eth0-tafilter.setup: tc exited 1",
          "  log jxqos_setup: sw egress on (eth0) failed: 256 (tc exited 1) (jxqos.cpp:100 "
          "jxqos_setup)",
          "jxqos_setup returned 0, 1 record logged"}},
        {"a tc killed",
         kSetup,
         nullptr,
         "echo \"no such line\" >&2; kill -9 $$",
         nullptr,
         {},
         1,
         {"  script /var/tc-eth0.setup: tc killed by signal 9", "    tc: no such line",
          "  log jxqos_setup: sw egress on (eth0) failed: 9 (tc killed by signal 9) (jxqos.cpp:100 "
          "jxqos_setup)"}},
        {"no tc",
         kSetup,
         nullptr,
         nullptr,
         "/nonexistent",
         {},
         1,
         {"  script /var/tc-eth0.setup: could not start tc",
          "  log jxqos_setup: tc could not be started on (eth0): -1 (could not start tc) "
          "(jxqos.cpp:100 jxqos_setup)"}},
        {"a name the library refuses",
         {"setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "jx#0"},
         nullptr,
         nullptr,
         nullptr,
         {},
         1,
         {"  log jxqos_setup: sw egress on (jx#0) failed: -22 (invalid value) (jxqos.cpp:100 "
          "jxqos_setup)",
          "jxqos_setup returned 0, 1 record logged"}},
        {"a line type with no shaping",
         {"setup", "--line-type", "10", "--egress-variant", "1", "--egress-dev", "eth0",
          "--egress-rate", "20000", "--egress-overhead", "18"},
         nullptr,
         nullptr,
         nullptr,
         {},
         1,
         {"  nothing written for eth0: line type 10 has no shaping on platform generic",
          "jxqos_setup returned 0, nothing logged"}},
        {"a setup of nothing",
         {"setup"},
         nullptr,
         nullptr,
         nullptr,
         {},
         1,
         {"jxqos_setup(0, 0, 0, NULL, NULL, NULL, 0, 0, 0, 0)",
          "  no device given: nothing to write", "jxqos_setup returned 0, nothing logged"}},
        {"a change of nothing",
         {"change"},
         nullptr,
         nullptr,
         nullptr,
         {},
         1,
         {"  no device given: nothing to write"}},
        {"a flush whose root tc cannot delete",
         std::vector<std::string>{"flush", "--line-type", "2", "--egress-variant", "1",
                                  "--egress-dev", "eth0"},
         "root=2",
         nullptr,
         nullptr,
         {},
         1,
         {"  run tc qdisc del dev eth0 root: tc exited 2",
          "  log jxqos_flush: sw egress on (eth0) failed: 2 (tc exited 2) (jxqos.cpp:100 "
          "jxqos_flush)"}},
        {"a flush tc need not delete ingress for",
         std::vector<std::string>{"flush", "--line-type", "2", "--egress-variant", "1",
                                  "--egress-dev", "eth0"},
         "ingress=2",
         nullptr,
         nullptr,
         {},
         0,
         {"  run tc qdisc del dev eth0 ingress: tc exited 2",
          "jxqos_flush returned 0, nothing logged"}},
        {"a setup over a tree already there",
         kSetup,
         nullptr,
         "echo 'Error: Exclusivity flag on, cannot modify.' >&2; exit 2",
         nullptr,
         {},
         1,
         {"  script /var/tc-eth0.setup: tc exited 2",
          "    eth0 already holds a root qdisc: flush it, or use change",
          "  log jxqos_setup: sw egress on (eth0) failed: 512 (tc exited 2) (jxqos.cpp:100 "
          "jxqos_setup)"}},
        // tc's stdout is the tool's: what the second tc prints stands after
        // the first step's line only when that line was written as it ended.
        {"a report written as each step ends",
         kSetup,
         nullptr,
         "case $2 in *tafilter*) echo second tc ;; esac",
         nullptr,
         {},
         0,
         {"jxqos_setup(2, 1, 0, \"eth0\", NULL, NULL, 8000, -4, 0, 0)",
          "  script /var/tc-eth0.setup: tc exited 0", "second tc",
          "  script /var/tc-eth0-tafilter.setup: tc exited 0"}},
        {"a flush of a device that holds nothing",
         std::vector<std::string>{"flush", "--line-type", "2", "--egress-variant", "1",
                                  "--egress-dev", "eth0"},
         nullptr,
         "case $5 in root) echo 'Error: Cannot delete qdisc with handle of zero.' >&2 ;; "
         "*) echo 'Error: Invalid handle.' >&2 ;; esac; exit 2",
         nullptr,
         {},
         0,
         {"  run tc qdisc del dev eth0 root: tc exited 2",
          "  run tc qdisc del dev eth0 clsact: tc exited 2",
          "  log jxqos_flush: sw egress on (eth0) failed: 2 (tc exited 2) (jxqos.cpp:100 "
          "jxqos_flush)",
          "  nothing to remove on eth0", "jxqos_flush returned 0, 1 record logged"}},
        {"a flush of a device that is not there",
         std::vector<std::string>{"flush", "--line-type", "2", "--egress-variant", "1",
                                  "--egress-dev", "eth0"},
         nullptr,
         "echo 'Cannot find device \"eth0\"' >&2; exit 1",
         nullptr,
         {},
         1,
         {"  run tc qdisc del dev eth0 root: tc exited 1",
          "jxqos_flush returned 0, 1 record logged"}},
        {"a revision of a group",
         kSetup,
         nullptr,
         nullptr,
         nullptr,
         {{"HULENV_HWREVISION", "9101"}, {"JXCONF_QOS_ENGINE", std::nullopt}},
         0,
         {"platform rev_a (table platform_rev_a): hardware revision 9101 (the stand-ins: "
          "HULENV_HWREVISION=9101, JXCONF_QOS_ENGINE unset)"}},
        {"an engine",
         std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "eth0", "--egress-rate", "8000"},
         nullptr,
         nullptr,
         nullptr,
         {{"HULENV_HWREVISION", std::nullopt}, {"JXCONF_QOS_ENGINE", "dakota"}},
         0,
         {"platform dakota (table platform_dakota): the dakota engine; hardware revision 0 is in "
          "no group (the stand-ins: HULENV_HWREVISION unset, JXCONF_QOS_ENGINE=dakota)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clear_var();
        // Scoped to one pass of the loop, so the temporary tc is deleted before the next case
        // starts.
        std::optional<OwnTc> own;
        if (c.own_tc != nullptr)
            own.emplace(c.own_tc);
        std::string path = std::string(own ? own->dir() : FAKE_TC_DIR) + ":" + std::getenv("PATH");
        if (c.path != nullptr)
            path = c.path;
        ctltest::EnvChanges env = {
            {"PATH", path},
            {"FAKE_TC_LOG", kTcLog},
            {"FAKE_TC_RULES", c.rules ? std::optional<std::string>(c.rules) : std::nullopt},
            {"HULENV_HWREVISION", std::nullopt},
            {"JXCONF_QOS_ENGINE", std::nullopt}};
        // The case's platform settings follow the unset defaults, so the later entry for the same
        // variable must win: the revision case depends on 9101 replacing the unset value.
        env.insert(env.end(), c.platform.begin(), c.platform.end());
        const ToolRun run = run_jxqosctl(c.args, env);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        size_t at = 0;
        for (const std::string &line : c.lines) {
            // The added newline in front lets the first output line match as a whole line too.
            // Other lines may stand between the expected ones.
            const size_t found = ("\n" + run.out).find("\n" + line + "\n", at);
            EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << run.out;
            // Resumes on the last character of the matched line, so that its closing newline can
            // open the next match. In "\na\nb\n", "a" is found at 0, the search resumes at 1 and
            // "b" is found at 2. After a miss the position stays, and the remaining lines are
            // still checked.
            at = found == std::string::npos ? at : found + line.size();
        }
    }
}

// A tc that does not end is ended after --timeout, whichever call runs it,
// and the call goes on and says so.
TEST_F(CallTest, ATcPastTheTimeoutIsKilled)
{
    // exec makes the sleep take over the shell's process, so killing tc's process ends the sleep
    // itself instead of leaving it behind as an orphan.
    const OwnTc hanging("exec sleep 30");
    const std::string path = hanging.dir() + ":" + std::getenv("PATH");
    const std::vector<std::string> flush = {"flush", "--line-type",  "2",    "--egress-variant",
                                            "1",     "--egress-dev", "eth0", "--timeout",
                                            "1"};
    struct Case {
        std::vector<std::string> args;
        const char *step;
        const char *record;
    };
    // The same kill is reported in two ways: setup logs the raw status 9, while
    // run_teardown_command turns it into kInterrupted, logged as -4. The flush has three deletions
    // of about one second each, well under the limit of 15, whereas a single tc left alone would
    // take 30.
    const Case cases[] = {
        {with_timeout(kSetup), "  script /var/tc-eth0.setup: tc killed after 1 s\n",
         "failed: 9 (tc killed by signal 9)"},
        {flush, "  run tc qdisc del dev eth0 root: tc killed after 1 s\n",
         "failed: -4 (a teardown command was ended by a signal)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        testsupport::clear_var();
        const auto start = std::chrono::steady_clock::now();
        const ToolRun run = run_jxqosctl(c.args, {{"PATH", path},
                                                  {"HULENV_HWREVISION", std::nullopt},
                                                  {"JXCONF_QOS_ENGINE", std::nullopt}});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.step), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.record), std::string::npos) << run.out;
        // Every tc of the call was ended after its second, not after its 30.
        EXPECT_LT(took, std::chrono::seconds(15));
    }
}

// A reader that has gone away does not end the call midway: every script
// runs, though the report has nowhere to go.
TEST_F(CallTest, AReaderThatGoesAwayDoesNotEndTheCall)
{
    // The first script outlasts the reader, so the next line is written to
    // a pipe nobody reads.
    const OwnTc slow("echo \"$2\" >>/var/own-tc.log; case $2 in *eth0.setup) sleep 0.3 ;; esac");
    // The tool's command line follows the wrapper's words: "sh" becomes $0 and the tool with its
    // arguments becomes "$@", piped into a true that exits without reading.
    const ToolRun run = run_jxqosctl(kSetup,
                                     {{"PATH", slow.dir() + ":" + std::getenv("PATH")},
                                      {"HULENV_HWREVISION", std::nullopt},
                                      {"JXCONF_QOS_ENGINE", std::nullopt}},
                                     {"/bin/sh", "-c", "\"$@\" | true", "sh"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // This log is the real evidence, because a pipeline's exit code is that of its last command,
    // here true. The second path appears only if the tool survived writing to the closed pipe
    // after the first script.
    EXPECT_EQ(file_text("/var/own-tc.log"), "/var/tc-eth0.setup\n/var/tc-eth0-tafilter.setup\n");
}

// A --platform the call cannot take names what selects the platform here.
TEST_F(CallTest, ARefusedPlatformNamesWhatSelectsIt)
{
    const ToolRun run = call({"setup", "--platform", "nss"});
    // Exit code 2 marks a command line the tool refuses, as opposed to 1 for a call that was made
    // and went wrong.
    EXPECT_EQ(run.exit_code, 2);
    // The wording depends on whether the tool was built with the plan command; the rest of the
    // message is the same in both builds.
    EXPECT_EQ(run.err, std::string("jxqosctl: option --platform ") +
                           (ctltest::kToolPlans ? "is for plan only; setup calls"
                                                : "is not taken by setup, which calls") +
                           " the library on this machine, whose platform the stand-ins take "
                           "from HULENV_HWREVISION and JXCONF_QOS_ENGINE (now HULENV_HWREVISION "
                           "unset, JXCONF_QOS_ENGINE unset)\n");
}

// Refused before any call: nothing written, no tc started, even where the
// bad value follows good ones.
TEST_F(CallTest, RefusedLineCallsNothing)
{
    // The bad priority stands in the last option on purpose: a tool that acted on options while
    // still reading them would already have a complete setup for eth0.
    const ToolRun run = call({"setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev",
                              "eth0", "--egress-rate", "8000", "--wan-queue", "id=1,prio=x"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(file_exists("/var/tc-eth0.setup"));
    // The fake tc creates this log when it runs, so its absence shows that tc was not started.
    EXPECT_FALSE(file_exists(kTcLog));
}

}  // namespace
