// Script paths, device names, opening and running scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles/cake.h"
#include "tc_script.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;
using testsupport::file_text;

class ScriptTest : public unit::LibraryTest {};

TEST_F(ScriptTest, PathOfEveryKind)
{
    const std::vector<std::pair<ScriptKind, const char *>> paths = {
        {ScriptKind::setup, "/var/tc-eth0.setup"},
        {ScriptKind::tafilter, "/var/tc-eth0-tafilter.setup"},
        {ScriptKind::guest_filter, "/var/tc-eth0-guestfilter.setup"},
        {ScriptKind::ppe_lan_filter, "/var/tc-eth0-ppelanfilter.setup"},
        {ScriptKind::dscp_filter, "/var/tc-eth0-qcadscpfilter.setup"},
        {ScriptKind::switch_state, "/var/tc-eth0.switch"},
        {ScriptKind::change, "/var/tc-eth0.change"},
    };
    for (const auto &[kind, expected] : paths) {
        char buf[kScriptPathSize];
        format_script_path(buf, sizeof buf, kind, "eth0");
        EXPECT_STREQ(buf, expected);
    }
}

TEST_F(ScriptTest, DeviceNamesFollowTheKernelRule)
{
    for (const char *good : {"eth0", "a", "br-lan", "eth0.100", "wan@1", "ingress", "ifb_0x",
                             "abcdefghijklmno"}) {
        EXPECT_TRUE(valid_device_name(good)) << good;
    }
    for (const char *bad : {"", ".", "..", "../x", "eth0/x", "eth:0", "eth 0", "eth0\n", "eth\t0",
                            "e\x7f", "e\x01", "abcdefghijklmnop", "jxh#1", "'x", "\"x", "x\\"}) {
        EXPECT_FALSE(valid_device_name(bad)) << '"' << bad << '"';
    }
    EXPECT_FALSE(valid_device_name(nullptr));
}

// A name that could reach another file or a second tc line is refused before
// anything is written or run.
TEST_F(ScriptTest, BadDeviceNameWritesAndRunsNothing)
{
    EXPECT_EQ(egress_cake_setup("../etc", 1000, 0), kInvalid);
    EXPECT_EQ(egress_cake_setup("eth0\nqdisc", 1000, 0), kInvalid);
    EXPECT_EQ(egress_cake_change("eth0 root", 1000, 0), kInvalid);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_FALSE(file_exists("/var/tc-.."));
    EXPECT_FALSE(file_exists("/etc.setup"));
}

TEST_F(ScriptTest, RunsTcOnceOnTheWholeFile)
{
    Script script;
    ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
    write_clsact(script.stream(), "add", "eth0");
    write_tafilter(script.stream(), "add", "eth0", default_handles.inner);
    fake::platform.statuses = {256};
    EXPECT_EQ(script.run(), 256);
    ASSERT_EQ(fake::platform.runs.size(), 1u);
    EXPECT_EQ(fake::platform.runs[0].cmdline, "tc -batch /var/tc-eth0.setup");
    const std::string lines =
        "qdisc add dev eth0 clsact\nfilter add dev eth0 parent 10:0 tafilter action pass\n";
    EXPECT_EQ(fake::platform.runs[0].script, lines);
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), lines) << "the script stays on disk";
}

TEST_F(ScriptTest, RunnerResultIsReturnedRaw)
{
    for (int status : {0, 256, 9, -1}) {
        Script script;
        ASSERT_EQ(script.open(ScriptKind::change, "eth0"), 0);
        fake::platform.statuses = {status};
        EXPECT_EQ(script.run(), status);
    }
}

TEST_F(ScriptTest, OpeningEmptiesAnEarlierScript)
{
    ASSERT_EQ(egress_cake_change("eth0", 1000, 0), 0);
    ASSERT_EQ(egress_cake_change("eth0", 2000, 0), 0);
    const std::string text = file_text("/var/tc-eth0.change");
    EXPECT_EQ(text.find("1000kbit"), std::string::npos);
    EXPECT_NE(text.find("2000kbit"), std::string::npos);
}

TEST_F(ScriptTest, UnopenableScriptIsNoDevice)
{
    ASSERT_EQ(mkdir("/var/tc-eth0.change", 0755), 0);
    EXPECT_EQ(egress_cake_change("eth0", 1000, 0), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
}

// A script that did not reach its file whole must not run as if complete.
TEST_F(ScriptTest, ScriptThatCannotBeWrittenIsNotRun)
{
    ASSERT_EQ(symlink("/dev/full", "/var/tc-eth0.change"), 0);
    EXPECT_EQ(egress_cake_change("eth0", 1000, 0), kIoError);
    EXPECT_TRUE(fake::platform.runs.empty());
}

TEST_F(ScriptTest, ScriptGivenUpIsClosedUnrun)
{
    {
        Script script;
        ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
        write_clsact(script.stream(), "add", "eth0");
    }
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), "qdisc add dev eth0 clsact\n");
}

}  // namespace
