// SPDX-License-Identifier: MIT
// PPE shaper trees and the LAN priority filter, driven through the exports on
// the platforms that hold them: rev_c (large, LAN), isisc and ppe (small).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos_revisions.h"
#include "unit_support.h"

namespace {

using jxqos::kRevisionsC;
using testsupport::file_exists;
using testsupport::file_text;

// Drives setup, change and flush through the library's exports against a fake platform, then
// compares the recorded tc runs, the script files in /var and the log with literal expected text.
// A test first chooses a platform, which decides between the large, small and LAN sets, then calls
// the exports through two thin wrappers or directly. The fake's recorded runs, queued exit
// statuses and log are shared state, so tests that loop or call in sequence reset or clear them
// between steps. Expected trees come from one builder for RED bands and from fixed strings for the
// LAN set.
enum class Platform { rev_c, isisc, ppe };

// Must run before the first export call of a test. It only sets values and clears none, so a loop
// over platforms has to reset the fake first or the previous platform's answer stays beside the
// new one.
void choose(Platform platform)
{
    switch (platform) {
    case Platform::rev_c:
        fake::platform.revision = kRevisionsC[1];
        break;
    case Platform::isisc:
        fake::platform.probe_answers[fake::isisc] = 1;
        break;
    case Platform::ppe:
        fake::platform.probe_answers[fake::ppe] = 1;
        break;
    }
}

// The fourth argument, the software device, is null, so the runs that follow belong to the
// hardware device ppe0 alone.
int hw_setup(uint32_t line_type, uint32_t variant, uint32_t rate)
{
    return jxqos_setup(line_type, variant, 0, nullptr, "ppe0", nullptr, rate, 18, 0, 0);
}

// Takes the same arguments as hw_setup, so a test can pair the two and vary nothing but the rate.
int hw_change(uint32_t line_type, uint32_t variant, uint32_t rate)
{
    return jxqos_change(line_type, variant, 0, nullptr, "ppe0", nullptr, rate, 18, 0, 0);
}

// The RED tree with its three RED bands at the value V.
std::string red_tree(const std::string &cmd, const std::string &rate, const std::string &v)
{
    const std::string q = "qdisc " + cmd + " dev ppe0 ";
    // The trailing space is part of the expected text: band 3 appends set_default straight after
    // it, while bands 2 and 4 end in a space before their newline. The comparison is exact, so
    // trimming it breaks the match.
    const std::string red = " ppered limit " + v + " max " + v + " avpkt 1400 probability 1 ";
    return q + "handle 20:0 parent ffff:ffff ppetbl burst 200000 rate " + rate + "kbit\n" + q +
           "handle 10:0 parent 20:0 ppeprio bands 4\n" + q +
           "handle 1: parent 10:1 ppepfifo limit 100\n" + q + "handle 2: parent 10:2" + red + "\n" +
           q + "handle 3: parent 10:3" + red + "set_default\n" + q + "handle 4: parent 10:4" + red +
           "\n";
}

// The rate is fixed in the text, so this matches only a setup at 300000. The spaces before the
// newlines on bands 1, 2 and 4 are expected output as well.
const std::string kLanTree =
    "qdisc add dev ppe0 handle 20:0 parent ffff:ffff ppetbl burst 200000 rate 300000kbit\n"
    "qdisc add dev ppe0 handle 10:0 parent 20:0 ppeprio bands 4\n"
    "qdisc add dev ppe0 handle 1: parent 10:1 ppepfifo limit 10000 \n"
    "qdisc add dev ppe0 handle 2: parent 10:2 ppepfifo limit 10000 \n"
    "qdisc add dev ppe0 handle 3: parent 10:3 ppepfifo limit 10000 set_default\n"
    "qdisc add dev ppe0 handle 4: parent 10:4 ppepfifo limit 10000 \n";

// Priorities 1 to 3 go to class major 1, 4 to 6 to major 2, 7 to major 3 and 8 to major 4, which
// are the handles of the four bands in kLanTree. The minor number repeats the matched priority, so
// priority 5 becomes 2:5.
const std::string kLanFilters =
    "filter add dev ppe0 parent 20:0 prio 1 basic match 'meta(priority mask 0xffff eq 0x1)' action skbedit priority 1:1 classid 1:1\n"
    "filter add dev ppe0 parent 20:0 prio 2 basic match 'meta(priority mask 0xffff eq 0x2)' action skbedit priority 1:2 classid 1:2\n"
    "filter add dev ppe0 parent 20:0 prio 3 basic match 'meta(priority mask 0xffff eq 0x3)' action skbedit priority 1:3 classid 1:3\n"
    "filter add dev ppe0 parent 20:0 prio 4 basic match 'meta(priority mask 0xffff eq 0x4)' action skbedit priority 2:4 classid 2:4\n"
    "filter add dev ppe0 parent 20:0 prio 5 basic match 'meta(priority mask 0xffff eq 0x5)' action skbedit priority 2:5 classid 2:5\n"
    "filter add dev ppe0 parent 20:0 prio 6 basic match 'meta(priority mask 0xffff eq 0x6)' action skbedit priority 2:6 classid 2:6\n"
    "filter add dev ppe0 parent 20:0 prio 7 basic match 'meta(priority mask 0xffff eq 0x7)' action skbedit priority 3:7 classid 3:7\n"
    "filter add dev ppe0 parent 20:0 prio 8 basic match 'meta(priority mask 0xffff eq 0x8)' action skbedit priority 4:8 classid 4:8\n";

// Adds nothing to the shared fixture; it gives these tests their own suite name and is the base
// that PpeProfiles joins with the parameter interface.
class PpeTest : public unit::LibraryTest {};

struct PpeProfile {
    // Becomes the suffix of the generated test name, so it has to be unique and made of letters,
    // digits and underscores.
    const char *name;
    Platform platform;
    uint32_t line_type;
    uint32_t variant;
    // The quotient is the value before the cap. Both small profiles expect 115200 here and in
    // change_v, because 192000 and 160000 both lie above their cap.
    const char *setup_v;   // at 300000 kbit/s: quotient 192000
    const char *change_v;  // at 250000 kbit/s: quotient 160000
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PpeProfile; without it a failing case would be printed as raw bytes.
void PrintTo(const PpeProfile &p, std::ostream *os) { *os << p.name; }

// clang-format off
const std::vector<PpeProfile> kProfiles = {
    {"large_rev_c_line_2_variant_1", Platform::rev_c, 2, 1, "192000", "160000"},
    {"large_rev_c_line_4_variant_3", Platform::rev_c, 4, 3, "192000", "160000"},
    {"small_isisc_line_2_variant_1", Platform::isisc, 2, 1, "115200", "115200"},
    {"small_ppe_line_3_variant_3", Platform::ppe, 3, 3, "115200", "115200"},
};
// clang-format on

class PpeProfiles : public PpeTest, public ::testing::WithParamInterface<PpeProfile> {};

// Unlike the NSS trees, a change rewrites the whole tree, children included.
TEST_P(PpeProfiles, SetupAndChangeWriteTheWholeTree)
{
    const PpeProfile &p = GetParam();
    choose(p.platform);
    // The entry point returns 0 even when tc fails, as FailuresAreReported shows, so the empty log
    // checked at the end is what proves success.
    EXPECT_EQ(hw_setup(p.line_type, p.variant, 300000), 0);
    EXPECT_EQ(hw_change(p.line_type, p.variant, 250000), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-ppe0.setup");
    EXPECT_EQ(runs[0].script, red_tree("add", "300000", p.setup_v));
    EXPECT_EQ(runs[1].cmdline, "tc -batch /var/tc-ppe0.change");
    EXPECT_EQ(runs[1].script, red_tree("change", "250000", p.change_v));
    EXPECT_FALSE(file_exists("/var/tc-ppe0-ppelanfilter.setup"));
    EXPECT_TRUE(fake::platform.log.empty());
}

// What tc or the file system refuses reaches the entry point's log.
TEST_P(PpeProfiles, FailuresAreReported)
{
    const PpeProfile &p = GetParam();
    choose(p.platform);
    // One status for each of the first two runs: setup takes 256 and the first change takes 512.
    // The two later calls fail before they reach tc and use none.
    fake::platform.statuses = {256, 512};
    EXPECT_EQ(hw_setup(p.line_type, p.variant, 300000), 0);
    EXPECT_EQ(hw_change(p.line_type, p.variant, 250000), 0);
    // The script of the rejected change is still on disk and has to go first, since mkdir fails on
    // an existing name. The directory then keeps the next change from opening its script, which
    // gives -19.
    ASSERT_EQ(unlink("/var/tc-ppe0.change"), 0);
    ASSERT_EQ(mkdir("/var/tc-ppe0.change", 0755), 0);
    EXPECT_EQ(hw_change(p.line_type, p.variant, 250000), 0);
    // The space makes the device name invalid, so the call is refused with -22.
    EXPECT_EQ(jxqos_setup(p.line_type, p.variant, 0, nullptr, "ppe0 x", nullptr, 1, 0, 0, 0), 0);
    EXPECT_EQ(fake::log_messages(), (std::vector<std::string>{
                                        "jxqos_setup: hw egress on (ppe0) failed: (256)",
                                        "jxqos_change: hw egress on (ppe0) failed: (512)",
                                        "jxqos_change: hw egress on (ppe0) failed: (-19)",
                                        "jxqos_setup: hw egress on (ppe0 x) failed: (-22)",
                                    }));
}

INSTANTIATE_TEST_SUITE_P(AllPpeProfiles, PpeProfiles, ::testing::ValuesIn(kProfiles),
                         [](const auto &info) { return std::string(info.param.name); });

// The rates sit on both sides of each bound. Between floor and cap the value is 0.64 of the rate,
// rounded down: 100003 gives 64001.92 and so 64001, and 399999 gives 255999. At 99999 the quotient
// 63999 is raised to 64000.
TEST_F(PpeTest, RedValueFollowsRateBetweenFloorAndCap)
{
    struct Case {
        Platform platform;
        uint32_t rate;
        const char *v;
    };
    // Large cap 256000 from 400000 kbit/s up, small cap 115200 from 180000;
    // floor 64000 up to 100000. A 32-bit product would wrap at 4200000 kbit/s
    // to a quotient of 3645, which the floor would turn into 64000.
    const Case cases[] = {
        {Platform::rev_c, 0, "64000"},        {Platform::rev_c, 100003, "64001"},
        {Platform::rev_c, 399999, "255999"},  {Platform::rev_c, 400000, "256000"},
        {Platform::rev_c, 4200000, "256000"}, {Platform::rev_c, UINT32_MAX, "256000"},
        {Platform::isisc, 179999, "115199"},  {Platform::isisc, 180000, "115200"},
        {Platform::isisc, 4200000, "115200"}, {Platform::ppe, 99999, "64000"},
    };
    for (const Case &c : cases) {
        fake::reset();
        choose(c.platform);
        EXPECT_EQ(hw_setup(2, 1, c.rate), 0);
        // Using at(0) makes a case that ran nothing fail with an exception instead of reading past
        // an empty vector.
        const std::string script = fake::batch_runs().at(0).script;
        // Band 3 is the one line ending in set_default, so the search pins the value in both limit
        // and max and the default band at once.
        const std::string band3 = std::string("handle 3: parent 10:3 ppered limit ") + c.v +
                                  " max " + c.v + " avpkt 1400 probability 1 set_default\n";
        EXPECT_NE(script.find(band3), std::string::npos) << c.rate << "\n" << script;
    }
}

// Line type 10 selects the LAN set. The order of the two runs matters because the filters attach
// to parent 20:0, which the first script creates.
TEST_F(PpeTest, LanSetupWritesFifoTreeThenEightFilters)
{
    choose(Platform::rev_c);
    EXPECT_EQ(hw_setup(10, 1, 300000), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-ppe0.setup");
    EXPECT_EQ(runs[0].script, kLanTree);
    EXPECT_EQ(runs[1].cmdline, "tc -batch /var/tc-ppe0-ppelanfilter.setup");
    EXPECT_EQ(runs[1].script, kLanFilters);
    EXPECT_TRUE(fake::platform.log.empty());
}

// The LAN set changes its rate with the large profile's change: RED bands.
TEST_F(PpeTest, LanChangeIsTheLargeChange)
{
    choose(Platform::rev_c);
    EXPECT_EQ(hw_change(10, 1, 250000), 0);
    // Both changes write the same path. Each recorded run keeps the script text as it was when tc
    // ran, so the first can still be compared after the second has overwritten the file.
    EXPECT_EQ(hw_change(2, 1, 250000), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-ppe0.change");
    EXPECT_EQ(runs[0].script, red_tree("change", "250000", "160000"));
    EXPECT_EQ(runs[1].script, runs[0].script);
    EXPECT_FALSE(file_exists("/var/tc-ppe0-ppelanfilter.setup"))
        << "no change rewrites the filters";
}

// A tree that tc rejected still gets its filters; the caller hears about the
// rejection unless the filters fail too. A tc that never started stops it.
TEST_F(PpeTest, LanSetupResultAfterTwoRuns)
{
    struct Case {
        const char *name;
        // The length also gives the number of runs expected: the case with the single status -1
        // must stop after the tree.
        std::vector<int> statuses;  // tree run, then filter run
        std::vector<std::string> log;
    };
    const std::string failed = "jxqos_setup: hw egress on (ppe0) failed: ";
    const Case cases[] = {
        {"tree rejected, filters accepted", {256, 0}, {failed + "(256)"}},
        {"tree accepted, filters rejected", {0, 512}, {failed + "(512)"}},
        {"both rejected: the last", {256, 512}, {failed + "(512)"}},
        {"tree runner did not start",
         {-1},
         {"jxqos_setup: tc could not be started on (ppe0): (-1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave a filter script in /var, and the last case checks that none exists,
        // so the files have to be cleared as well as the fake.
        reset_library();
        choose(Platform::rev_c);
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(hw_setup(10, 1, 300000), 0);
        EXPECT_EQ(fake::log_messages(), c.log);
        const auto runs = fake::batch_runs();
        ASSERT_EQ(runs.size(), c.statuses.size());
        EXPECT_EQ(runs[0].script, kLanTree);
        if (c.statuses.size() == 2)
            EXPECT_EQ(runs[1].script, kLanFilters);
        else
            EXPECT_FALSE(file_exists("/var/tc-ppe0-ppelanfilter.setup"));
    }
}

TEST_F(PpeTest, LanFilterScriptThatCannotBeOpenedAfterTheTreeRan)
{
    choose(Platform::rev_c);
    // A directory at the filter script's path cannot be replaced by a file, so the open fails only
    // after the tree script has already run.
    ASSERT_EQ(mkdir("/var/tc-ppe0-ppelanfilter.setup", 0755), 0);
    EXPECT_EQ(hw_setup(10, 1, 300000), 0);
    EXPECT_EQ(fake::commands(), std::vector<std::string>{"tc -batch /var/tc-ppe0.setup"});
    EXPECT_EQ(fake::log_messages(),
              std::vector<std::string>{"jxqos_setup: hw egress on (ppe0) failed: (-19)"});
}

TEST_F(PpeTest, RateZeroRefusesOnlyTheRoot)
{
    choose(Platform::rev_c);
    EXPECT_EQ(hw_setup(2, 1, 0), 0);
    EXPECT_EQ(hw_setup(10, 1, 0), 0);
    const auto runs = fake::batch_runs();
    // One run for the RED tree and two for the LAN set, whose filters are still written at rate 0.
    ASSERT_EQ(runs.size(), 3u);
    // Drops everything up to the first newline, which is the root's line and the only one that
    // carries the rate. The bands remain, with the floor value 64000.
    const std::string red_tree_without_root =
        red_tree("add", "0", "64000").substr(red_tree("add", "0", "64000").find('\n') + 1);
    EXPECT_EQ(runs[0].script, red_tree_without_root);
    EXPECT_EQ(runs[1].script, kLanTree.substr(kLanTree.find('\n') + 1));
    EXPECT_EQ(runs[2].script, kLanFilters);
}

TEST_F(PpeTest, FlushTearsDownSoftwareThenHardware)
{
    choose(Platform::rev_c);
    ASSERT_EQ(hw_setup(10, 1, 300000), 0);
    ASSERT_TRUE(file_exists("/var/tc-ppe0-ppelanfilter.setup"));
    // Forgets the setup's runs, so the commands compared below are the flush's own.
    fake::platform.runs.clear();
    EXPECT_EQ(jxqos_flush(10, 1, 0, "eth0", "ppe0", nullptr), 0);
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc qdisc del dev ppe0 root",
                                                          "tc qdisc del dev ppe0 ingress",
                                                          "tc qdisc del dev ppe0 clsact"}))
        << "the LAN set has no software slot";
    EXPECT_FALSE(file_exists("/var/tc-ppe0.setup"));
    EXPECT_FALSE(file_exists("/var/tc-ppe0-ppelanfilter.setup"));

    fake::platform.runs.clear();
    // This set has a software slot, so eth0 is torn down before ppe0. No setup came before it: the
    // delete commands are issued regardless.
    EXPECT_EQ(jxqos_flush(2, 3, 0, "eth0", "ppe0", nullptr), 0);
    EXPECT_EQ(fake::commands(),
              (std::vector<std::string>{
                  "tc qdisc del dev eth0 root", "tc qdisc del dev eth0 ingress",
                  "tc qdisc del dev eth0 clsact", "tc qdisc del dev ppe0 root",
                  "tc qdisc del dev ppe0 ingress", "tc qdisc del dev ppe0 clsact"}));
}

TEST_F(PpeTest, SoftwareCakeWithAckFilterBesideTheHardwareTree)
{
    choose(Platform::ppe);
    // With both devices given, the software scripts for eth0 run first and the hardware tree for
    // ppe0 last.
    EXPECT_EQ(jxqos_setup(4, 3, 0, "eth0", "ppe0", nullptr, 300000, 18, 0, 0), 0);
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc -batch /var/tc-eth0.setup",
                                                          "tc -batch /var/tc-eth0-tafilter.setup",
                                                          "tc -batch /var/tc-ppe0.setup"}));
    EXPECT_NE(fake::platform.runs[0].script.find("ack-filter-aggressive"), std::string::npos);
    // At 300000 the quotient 192000 exceeds the small cap, hence 115200. The text is read from
    // disk, as a script stays there after its run.
    EXPECT_EQ(file_text("/var/tc-ppe0.setup"), red_tree("add", "300000", "115200"));
}

}  // namespace
