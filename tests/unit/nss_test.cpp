// SPDX-License-Identifier: MIT
// NSS shaper trees on the hardware device, driven through the exports on the
// platforms that hold them: rev_b (prio RED, plain RED) and nss (prio codel).
#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos_revisions.h"
#include "unit_support.h"

namespace {

using testsupport::file_exists;

// Runs the exported setup, change and flush calls against a fake platform and compares the tc
// batch scripts they write, character for character, with literal qdisc trees. A test first
// selects a platform, then fills the WAN queue list if the tree needs children, then calls setup
// or change for the device nss0. Executed commands, script texts and log messages collect in the
// fake platform, so a test clears the recorded runs between steps when it wants to look at one
// step alone. The exports return 0 even when a step fails, so failures are checked through the
// log.
enum class Platform { rev_b, nss };

// Only sets the one marker for the wanted platform and clears nothing. A test that switches
// platforms midway has to take back the earlier marker itself.
void choose(Platform platform)
{
    if (platform == Platform::rev_b)
        fake::platform.revision = JXQOS_REV_B;
    else
        fake::platform.probe_answers[fake::nss] = 1;
}

// Hardware device only: the egress software call and the ingress side stay out.
int hw_setup(uint32_t line_type, uint32_t variant, uint32_t rate)
{
    return jxqos_setup(line_type, variant, 0, nullptr, "nss0", nullptr, rate, 18, 0, 0);
}

// Takes the same device and fixed arguments as hw_setup, so a setup followed by a change works on
// the same /var/tc-nss0 base name with only the suffix differing.
int hw_change(uint32_t line_type, uint32_t variant, uint32_t rate)
{
    return jxqos_change(line_type, variant, 0, nullptr, "nss0", nullptr, rate, 18, 0, 0);
}

class NssTest : public unit::LibraryTest {
protected:
    // (1, FIFO), (2, AQM, default), (10, AQM)
    static void add_wan_queues()
    {
        // The numbers 1, 2 and 10 are chosen with gaps: bands must count the entries (3), not
        // follow the highest number. Queue 10 also shows that tc handles are hexadecimal, since it
        // has to appear as "handle a:" under "parent 10:a".
        ASSERT_EQ(jxqos_wanqueues_add(1, 1, 10, 0, 0), 0);
        ASSERT_EQ(jxqos_wanqueues_add(2, 2, 20, 1, 1), 0);
        ASSERT_EQ(jxqos_wanqueues_add(10, 3, 30, 1, 0), 0);
    }
};

// The scripts are std::string copies of the constants below. Those constants must stay defined
// above kProfiles, because objects in one source file are initialised in order of definition and
// the table would otherwise copy strings that are not yet constructed.
struct NssProfile {
    const char *name;
    Platform platform;
    uint32_t line_type;
    uint32_t variant;
    std::string setup;   // for the three WAN queues at 100000 kbit/s
    std::string change;  // at 250000 kbit/s
};

void PrintTo(const NssProfile &p, std::ostream *os) { *os << p.name; }

// The RED limit is 0.64 times the rate in kbit/s, so 100000 gives 64000. The blank before the last
// newline belongs to the expected text: it stays when a RED child is not the default and
// set_default is left out.
const std::string kPrioRedSetup =
    "qdisc add dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 100000kbit accel_mode 1\n"
    "qdisc add dev nss0 handle 10:0 parent 20:0 nssprio bands 3 accel_mode 1\n"
    "qdisc add dev nss0 handle 1: parent 10:1 nsspfifo limit 100 accel_mode 1\n"
    "qdisc add dev nss0 handle 2: parent 10:2 nssred limit 64000 max 64000 avpkt 1400 probability 1 set_default\n"
    "qdisc add dev nss0 handle a: parent 10:a nssred limit 64000 max 64000 avpkt 1400 probability 1 \n";
// Here accel_mode is 0 and stands on the root and prio lines only; the children carry no such
// word. The codel parameters are fixed and do not follow the rate.
const std::string kPrioCodelSetup =
    "qdisc add dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 100000kbit accel_mode 0\n"
    "qdisc add dev nss0 handle 10:0 parent 20:0 nssprio bands 3 accel_mode 0\n"
    "qdisc add dev nss0 handle 1: parent 10:1 nsspfifo limit 100\n"
    "qdisc add dev nss0 handle 2: parent 10:2 nssfq_codel limit 1000 target 15ms interval 100ms flows 1024 quantum 1600 set_default\n"
    "qdisc add dev nss0 handle a: parent 10:a nssfq_codel limit 1000 target 15ms interval 100ms flows 1024 quantum 1600 \n";
// Plain RED sits directly under the root as 10:0, so the three WAN queues added by the test must
// leave no line here.
const std::string kRedSetup =
    "qdisc add dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 100000kbit accel_mode 1\n"
    "qdisc add dev nss0 handle 10:0 parent 20:0 nssred limit 64000 max 64000 avpkt 1400 probability 1 set_default\n";
// One line serves both the prio and the plain RED profiles, because a change touches only the
// root, which is the same in both trees.
const std::string kAccelChange =
    "qdisc change dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 250000kbit accel_mode 1\n";
const std::string kNoAccelChange =
    "qdisc change dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 250000kbit accel_mode 0\n";

// clang-format off
const std::vector<NssProfile> kProfiles = {
    {"prio_red_line_2_variant_1", Platform::rev_b, 2, 1, kPrioRedSetup, kAccelChange},
    {"prio_red_line_4_variant_3", Platform::rev_b, 4, 3, kPrioRedSetup, kAccelChange},
    {"red_line_10_variant_1", Platform::rev_b, 10, 1, kRedSetup, kAccelChange},
    {"prio_codel_line_2_variant_1", Platform::nss, 2, 1, kPrioCodelSetup, kNoAccelChange},
    {"prio_codel_line_2_variant_3", Platform::nss, 2, 3, kPrioCodelSetup, kNoAccelChange},
};
// clang-format on

class NssProfiles : public NssTest, public ::testing::WithParamInterface<NssProfile> {};

// Walks one profile through its whole life in order: setup with queues, change without them, then
// flush, which must remove the scripts the first two steps left behind.
TEST_P(NssProfiles, SetupChangeAndFlushOnTheHardwareDevice)
{
    const NssProfile &p = GetParam();
    choose(p.platform);
    add_wan_queues();

    EXPECT_EQ(hw_setup(p.line_type, p.variant, 100000), 0);
    auto runs = fake::batch_runs();
    // An ASSERT rather than an EXPECT, since indexing runs[0] below is only valid when a run was
    // recorded.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-nss0.setup");
    EXPECT_EQ(runs[0].script, p.setup);

    // The change rewrites the root only and reads no queue list.
    jxqos_wanqueues_flush();
    // Drops the setup run so that the size check after the change counts the change alone.
    fake::platform.runs.clear();
    EXPECT_EQ(hw_change(p.line_type, p.variant, 250000), 0);
    runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-nss0.change");
    EXPECT_EQ(runs[0].script, p.change);

    fake::platform.runs.clear();
    EXPECT_EQ(jxqos_flush(p.line_type, p.variant, 0, nullptr, "nss0", nullptr), 0);
    // With a null software device the flush issues its three deletes for nss0 only.
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc qdisc del dev nss0 root",
                                                          "tc qdisc del dev nss0 ingress",
                                                          "tc qdisc del dev nss0 clsact"}));
    EXPECT_FALSE(file_exists("/var/tc-nss0.setup"));
    EXPECT_FALSE(file_exists("/var/tc-nss0.change"));
    EXPECT_TRUE(fake::platform.log.empty());
}

// The generator's result becomes part of the test name, so profile names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllNssProfiles, NssProfiles, ::testing::ValuesIn(kProfiles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(NssTest, EmptyWanListGivesBandsZeroAndNoChildren)
{
    choose(Platform::rev_b);
    EXPECT_EQ(hw_setup(2, 1, 8000), 0);
    choose(Platform::nss);
    // The revision set for rev_b would still be in place, so it is reset before the second setup
    // relies on the nss probe answer.
    fake::platform.revision = 0;
    EXPECT_EQ(hw_setup(2, 1, 8000), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(
        runs[0].script,
        "qdisc add dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 8000kbit accel_mode 1\n"
        "qdisc add dev nss0 handle 10:0 parent 20:0 nssprio bands 0 accel_mode 1\n");
    EXPECT_EQ(
        runs[1].script,
        "qdisc add dev nss0 handle 20:0 parent ffff:ffff nsstbl burst 3200 rate 8000kbit accel_mode 0\n"
        "qdisc add dev nss0 handle 10:0 parent 20:0 nssprio bands 0 accel_mode 0\n");
}

// tc is left to judge the children of a refused root; the change has no line.
TEST_F(NssTest, RateZeroRefusesOnlyTheRoot)
{
    choose(Platform::rev_b);
    add_wan_queues();
    // There is no lower bound on this limit: rate 0 gives "limit 0 max 0" in the children, while
    // the root line is dropped.
    EXPECT_EQ(hw_setup(2, 1, 0), 0);
    EXPECT_EQ(hw_setup(10, 1, 0), 0);
    EXPECT_EQ(hw_change(10, 1, 0), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(
        runs[0].script,
        "qdisc add dev nss0 handle 10:0 parent 20:0 nssprio bands 3 accel_mode 1\n"
        "qdisc add dev nss0 handle 1: parent 10:1 nsspfifo limit 100 accel_mode 1\n"
        "qdisc add dev nss0 handle 2: parent 10:2 nssred limit 0 max 0 avpkt 1400 probability 1 set_default\n"
        "qdisc add dev nss0 handle a: parent 10:a nssred limit 0 max 0 avpkt 1400 probability 1 \n");
    EXPECT_EQ(
        runs[1].script,
        "qdisc add dev nss0 handle 10:0 parent 20:0 nssred limit 0 max 0 avpkt 1400 probability 1 set_default\n");
    EXPECT_EQ(runs[2].cmdline, "tc -batch /var/tc-nss0.change");
    // The change consists of the root line only, so the script is empty, yet tc is still started
    // on it.
    EXPECT_EQ(runs[2].script, "");
}

// From 2^22 kbit/s up a 32-bit product would wrap; the limit must stay capped.
TEST_F(NssTest, MultiGigabitLinesGetTheCappedLimit)
{
    choose(Platform::rev_b);
    ASSERT_EQ(jxqos_wanqueues_add(5, 1, 1, 1, 1), 0);
    // 400000 is the first rate to reach the cap (400000 * 0.64 = 256000), 4194304 is 2^22 itself,
    // and the last value is the largest the parameter can hold.
    for (uint32_t rate : {400000u, 4194304u, 5000000u, UINT32_MAX}) {
        fake::platform.runs.clear();
        EXPECT_EQ(hw_setup(2, 1, rate), 0);
        EXPECT_EQ(hw_setup(10, 1, rate), 0);
        const auto runs = fake::batch_runs();
        ASSERT_EQ(runs.size(), 2u);
        // Both trees end this line with set_default: queue 5 was added as the default, and the
        // plain RED qdisc always carries it.
        const std::string red =
            "nssred limit 256000 max 256000 avpkt 1400 probability 1 set_default\n";
        EXPECT_NE(runs[0].script.find("handle 5: parent 10:5 " + red), std::string::npos) << rate;
        EXPECT_NE(runs[1].script.find("handle 10:0 parent 20:0 " + red), std::string::npos) << rate;
    }
}

TEST_F(NssTest, SoftwareCakeFirstThenTheHardwareTree)
{
    choose(Platform::nss);
    // The ifb0 name and the 50000 are passed, but no command for ifb0 is expected on this
    // platform.
    EXPECT_EQ(jxqos_setup(2, 1, 0, "eth0", "nss0", "ifb0", 100000, 18, 50000, 0), 0);
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc -batch /var/tc-eth0.setup",
                                                          "tc -batch /var/tc-eth0-tafilter.setup",
                                                          "tc -batch /var/tc-nss0.setup"}));
    fake::platform.runs.clear();
    // The change has no counterpart to the tafilter script, so two commands remain instead of
    // three.
    EXPECT_EQ(jxqos_change(2, 1, 0, "eth0", "nss0", "ifb0", 100000, 18, 50000, 0), 0);
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc -batch /var/tc-eth0.change",
                                                          "tc -batch /var/tc-nss0.change"}));
}

TEST_F(NssTest, FailuresAreLoggedAsHardwareEgress)
{
    choose(Platform::rev_b);
    // The status is handed to the first tc run, and its raw value is what the log shows.
    fake::platform.statuses = {256};
    EXPECT_EQ(hw_setup(10, 1, 1000), 0);
    // A directory at the script's path makes opening it for writing fail, so the change ends with
    // -19 before tc is started.
    ASSERT_EQ(mkdir("/var/tc-nss0.change", 0755), 0);
    EXPECT_EQ(hw_change(2, 1, 1000), 0);
    // The blank in the device name leads to -22, again without a run, which is why the count at
    // the end is one for three calls.
    EXPECT_EQ(jxqos_setup(2, 1, 0, nullptr, "nss0 root", nullptr, 1000, 0, 0, 0), 0);
    EXPECT_EQ(fake::log_messages(), (std::vector<std::string>{
                                        "jxqos_setup: hw egress on (nss0) failed: (256)",
                                        "jxqos_change: hw egress on (nss0) failed: (-19)",
                                        "jxqos_setup: hw egress on (nss0 root) failed: (-22)",
                                    }));
    EXPECT_EQ(fake::batch_runs().size(), 1u);
}

}  // namespace
