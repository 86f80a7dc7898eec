// SPDX-License-Identifier: MIT
// DSCP marking on line type 11 of the rev_c and ppe platforms, driven through
// the exports.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos_revisions.h"
#include "unit_support.h"

namespace {

using jxqos::kRevisionsC;
using testsupport::file_exists;

// Runs the exported setup, change and flush calls against a fake platform that records each
// command with its script text and plays back preset tc statuses. The tests pick a platform
// through the fake's revision or probe answers, make the call, then compare the recorded runs, the
// log and the script files under /var. Every export call here returns 0 even when a script fails,
// so failures show up in the log. Setup runs two scripts in order: the clsact qdisc first, because
// the filters attach to its egress hook, ffff:fff3.
const std::string kClsact = "qdisc add dev eth0 clsact\n";

// Each class N from 1 to 8 gets an IPv4 filter at prio N and an IPv6 one at prio N + 8, since tc
// ties a prio under one parent to one protocol. The retain masks leave the two ECN bits alone. In
// IPv6 the traffic class starts four bits into the header, so class 1 writes 0xc0 for IPv4 but
// 0xc0 << 4 = 0xc00 for IPv6, with mask 0xfc0. IPv6 has no header checksum, hence no csum action
// there.
const std::string kFilters =
    "filter add dev eth0 parent ffff:fff3 prio 1 protocol ip basic match 'meta(priority mask 0xffff eq 0x1)' action pedit ex munge ip dsfield set 0xc0 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 9 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x1)' action pedit ex munge offset 0 u16 set 0xc00 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 2 protocol ip basic match 'meta(priority mask 0xffff eq 0x2)' action pedit ex munge ip dsfield set 0xc0 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 10 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x2)' action pedit ex munge offset 0 u16 set 0xc00 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 3 protocol ip basic match 'meta(priority mask 0xffff eq 0x3)' action pedit ex munge ip dsfield set 0xc0 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 11 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x3)' action pedit ex munge offset 0 u16 set 0xc00 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 4 protocol ip basic match 'meta(priority mask 0xffff eq 0x4)' action pedit ex munge ip dsfield set 0x80 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 12 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x4)' action pedit ex munge offset 0 u16 set 0x800 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 5 protocol ip basic match 'meta(priority mask 0xffff eq 0x5)' action pedit ex munge ip dsfield set 0x80 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 13 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x5)' action pedit ex munge offset 0 u16 set 0x800 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 6 protocol ip basic match 'meta(priority mask 0xffff eq 0x6)' action pedit ex munge ip dsfield set 0x80 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 14 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x6)' action pedit ex munge offset 0 u16 set 0x800 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 7 protocol ip basic match 'meta(priority mask 0xffff eq 0x7)' action pedit ex munge ip dsfield set 0 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 15 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x7)' action pedit ex munge offset 0 u16 set 0 retain 0xfc0\n"
    "filter add dev eth0 parent ffff:fff3 prio 8 protocol ip basic match 'meta(priority mask 0xffff eq 0x8)' action pedit ex munge ip dsfield set 0x20 retain 0xfc pipe csum ip\n"
    "filter add dev eth0 parent ffff:fff3 prio 16 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x8)' action pedit ex munge offset 0 u16 set 0x200 retain 0xfc0\n";

class DscpMarkingTest : public unit::LibraryTest {
protected:
    void SetUp() override
    {
        unit::LibraryTest::SetUp();
        // Set after the base SetUp, so this is the revision each test starts from unless it picks
        // another.
        fake::platform.revision = kRevisionsC[2];
    }
};

// The egress device only: no hardware slot, no ingress set on line type 11.
TEST_F(DscpMarkingTest, ClsactThenSixteenFiltersWhateverTheRate)
{
    struct Values {
        uint32_t rate;
        int32_t overhead;
    };
    // Neither rate nor overhead appears in the expected scripts, so even rate 0 and overhead -5
    // are accepted and give the same text.
    for (const Values v : {Values{10000, 18}, Values{0, 0}, Values{UINT32_MAX, -5}}) {
        // Drops the previous round's runs, so the count of two below belongs to this call.
        fake::platform.runs.clear();
        // The hardware and ingress devices and an ingress rate are passed too, yet both expected
        // runs concern eth0.
        EXPECT_EQ(jxqos_setup(11, 1, 1, "eth0", "hw0", "ifb0", v.rate, v.overhead, 5000, 0), 0);
        const auto runs = fake::platform.runs;
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-eth0.setup");
        EXPECT_EQ(runs[0].script, kClsact);
        EXPECT_EQ(runs[1].cmdline, "tc -batch /var/tc-eth0-qcadscpfilter.setup");
        EXPECT_EQ(runs[1].script, kFilters) << v.rate;
    }
    // The log is not cleared between rounds, so this covers the three calls together.
    EXPECT_TRUE(fake::platform.log.empty());
}

TEST_F(DscpMarkingTest, PpePlatformMarksToo)
{
    // Replaces the fixture's rev_c revision, leaving the ppe probe answer to select the marking.
    fake::platform.revision = 0;
    fake::platform.probe_answers[fake::ppe] = 1;
    EXPECT_EQ(jxqos_setup(11, 1, 0, "eth0", nullptr, nullptr, 1, 0, 0, 0), 0);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(fake::commands(),
              (std::vector<std::string>{"tc -batch /var/tc-eth0.setup",
                                        "tc -batch /var/tc-eth0-qcadscpfilter.setup"}));
}

// A clsact that tc rejected may already be there; the filters still go in and
// the caller still hears about the rejection. A tc that never started stops it.
TEST_F(DscpMarkingTest, SetupResultAfterTwoRuns)
{
    struct Case {
        const char *name;
        // Raw wait statuses, where the exit code sits in the high byte: 2 << 8 is 512, exit code
        // 2. The log prints them undecoded. With two rejections the later one is reported, so
        // {512, 256} logs 256; -1 means tc did not start.
        std::vector<int> statuses;  // clsact run, then filter run
        std::vector<std::string> log;
    };
    const std::string failed = "jxqos_setup: sw egress on (eth0) failed: ";
    const Case cases[] = {
        {"clsact rejected, filters accepted", {2 << 8, 0}, {failed + "(512)"}},
        {"clsact accepted, filters rejected", {0, 256}, {failed + "(256)"}},
        {"both rejected: the last", {512, 256}, {failed + "(256)"}},
        {"clsact runner did not start",
         {-1},
         {"jxqos_setup: tc could not be started on (eth0): (-1)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a clean start: the last one expects no filter script on disk, although
        // the earlier cases wrote one.
        reset_library();
        fake::platform.revision = kRevisionsC[0];
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(jxqos_setup(11, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
        EXPECT_EQ(fake::log_messages(), c.log);
        // A run that could not start is still recorded, so there is one run per listed status.
        ASSERT_EQ(fake::platform.runs.size(), c.statuses.size());
        EXPECT_EQ(fake::platform.runs[0].script, kClsact);
        // With a single status the setup stopped after the clsact run, before the filter script
        // was even created.
        if (c.statuses.size() == 2)
            EXPECT_EQ(fake::platform.runs[1].script, kFilters);
        else
            EXPECT_FALSE(file_exists("/var/tc-eth0-qcadscpfilter.setup"));
    }
}

TEST_F(DscpMarkingTest, UnopenableScripts)
{
    // A directory at the script's path makes opening it for writing fail, whatever the user's
    // permissions. eth0 is blocked at its second script, eth1 at its first.
    ASSERT_EQ(mkdir("/var/tc-eth0-qcadscpfilter.setup", 0755), 0);
    ASSERT_EQ(mkdir("/var/tc-eth1.setup", 0755), 0);
    EXPECT_EQ(jxqos_setup(11, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    EXPECT_EQ(jxqos_setup(11, 1, 0, "eth1", nullptr, nullptr, 1000, 0, 0, 0), 0);
    // eth0's clsact had already run when its filter script failed to open; eth1 ran nothing.
    EXPECT_EQ(fake::commands(), std::vector<std::string>{"tc -batch /var/tc-eth0.setup"});
    EXPECT_EQ(fake::log_messages(),
              (std::vector<std::string>{"jxqos_setup: sw egress on (eth0) failed: (-19)",
                                        "jxqos_setup: sw egress on (eth1) failed: (-19)"}));
    EXPECT_FALSE(file_exists("/var/tc-eth1-qcadscpfilter.setup"));
}

TEST_F(DscpMarkingTest, BadDeviceNameWritesNothing)
{
    // The name is refused with -22, not the -19 of a script that cannot be opened, and the caller
    // still gets 0.
    EXPECT_EQ(jxqos_setup(11, 1, 0, "eth0#1", nullptr, nullptr, 1000, 0, 0, 0), 0);
    EXPECT_TRUE(fake::commands().empty());
    EXPECT_EQ(fake::log_messages(),
              std::vector<std::string>{"jxqos_setup: sw egress on (eth0#1) failed: (-22)"});
}

TEST_F(DscpMarkingTest, NoChangeAndFlushTearsDownTheEgressDevice)
{
    ASSERT_EQ(jxqos_setup(11, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    fake::platform.runs.clear();
    // The rate goes from 1000 to 2000, but the filters do not depend on it, so a change has
    // nothing to run.
    EXPECT_EQ(jxqos_change(11, 1, 0, "eth0", "hw0", nullptr, 2000, 0, 0, 0), 0);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_EQ(jxqos_flush(11, 1, 0, "eth0", "hw0", nullptr), 0);
    // These are direct tc commands rather than batch scripts, compared in order. hw0 was passed to
    // the flush as well but gets no command.
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc qdisc del dev eth0 root",
                                                          "tc qdisc del dev eth0 ingress",
                                                          "tc qdisc del dev eth0 clsact"}));
    // The flush also removes both script files that the setup left behind.
    EXPECT_FALSE(file_exists("/var/tc-eth0.setup"));
    EXPECT_FALSE(file_exists("/var/tc-eth0-qcadscpfilter.setup"));
}

}  // namespace
