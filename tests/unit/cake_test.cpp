// SPDX-License-Identifier: MIT
// The sixteen cake operations and their building blocks.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations.h"
#include "profiles/cake.h"
#include "results.h"
#include "tc_handle.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;

// The fixture adds nothing to the shared one and only groups the tests. Each test calls an
// operation, then reads back from the fake platform which tc runs it caused and the script text
// each run was given.
class CakeTest : public unit::LibraryTest {};

struct CakeCase {
    const char *name;
    SetupOp op;
    const char *cake_words;  // the line after "bandwidth"
};

// The line names eth0 and 10:0, so it fits only operations called with that device on a profile
// whose handle is 10:0.
constexpr const char *kTafilter = "filter add dev eth0 parent 10:0 tafilter action pass\n";

// clang-format off
const std::vector<CakeCase> kSetups = {
    {"egress_cake_setup", cake_setup<kEgressCake>, "12000kbit plimoserv8 raw overhead -4 noatm flows  no-ack-filter"},
    {"egress_cake_ack_setup", cake_setup<kEgressCakeAck>, "12000kbit plimoserv8 raw overhead -4 noatm flows  ack-filter-aggressive"},
    {"egress_cake_atm_setup", cake_setup<kEgressCakeAtm>, "12000kbit plimoserv8 raw overhead -4 atm flows  no-ack-filter"},
    {"egress_cake_atm_ack_setup", cake_setup<kEgressCakeAtmAck>, "12000kbit plimoserv8 raw overhead -4 atm flows  ack-filter-aggressive"},
    {"ingress_cake_unshaped_setup", cake_setup<kIngressCakeUnshaped>, "0kbit plimoserv8  overhead 0 noatm flows ingress no-ack-filter"},
    {"ingress_cake_fair_setup", cake_setup<kIngressCakeFair>, "12000kbit plimoserv8  overhead -4 noatm dual-dsthost ingress no-ack-filter"},
    {"ingress_cake_fair_ptm_setup", cake_setup<kIngressCakeFairPtm>, "12000kbit plimoserv8  overhead -4 ptm dual-dsthost ingress no-ack-filter"},
    {"ingress_cake_fair_atm_setup", cake_setup<kIngressCakeFairAtm>, "12000kbit plimoserv8  overhead -4 atm dual-dsthost ingress no-ack-filter"},
};
// The rows mirror kSetups word for word: a change has to repeat the whole shape of the qdisc, not
// just the new rate. A double space marks an option that is empty for that profile, such as the
// missing "raw" before "overhead" on ingress, or the missing "ingress" after "flows" on egress.
// The spaces count, because scripts are compared exactly.
const std::vector<CakeCase> kChanges = {
    {"egress_cake_change", cake_change<kEgressCake>, "12000kbit plimoserv8 raw overhead -4 noatm flows  no-ack-filter"},
    {"egress_cake_ack_change", cake_change<kEgressCakeAck>, "12000kbit plimoserv8 raw overhead -4 noatm flows  ack-filter-aggressive"},
    {"egress_cake_atm_change", cake_change<kEgressCakeAtm>, "12000kbit plimoserv8 raw overhead -4 atm flows  no-ack-filter"},
    {"egress_cake_atm_ack_change", cake_change<kEgressCakeAtmAck>, "12000kbit plimoserv8 raw overhead -4 atm flows  ack-filter-aggressive"},
    {"ingress_cake_unshaped_change", cake_change<kIngressCakeUnshaped>, "0kbit plimoserv8  overhead 0 noatm flows ingress no-ack-filter"},
    {"ingress_cake_fair_change", cake_change<kIngressCakeFair>, "12000kbit plimoserv8  overhead -4 noatm dual-dsthost ingress no-ack-filter"},
    {"ingress_cake_fair_ptm_change", cake_change<kIngressCakeFairPtm>, "12000kbit plimoserv8  overhead -4 ptm dual-dsthost ingress no-ack-filter"},
    {"ingress_cake_fair_atm_change", cake_change<kIngressCakeFairAtm>, "12000kbit plimoserv8  overhead -4 atm dual-dsthost ingress no-ack-filter"},
};
// clang-format on

std::string cake_line(const char *cmd, const char *words)
{
    // Device, handle and parent are fixed here, so callers must use eth0. With "add" and "0kbit
    // ..." the result begins "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth
    // 0kbit".
    return std::string("qdisc ") + cmd + " dev eth0 handle 10:0 parent ffff:ffff cake bandwidth " +
           words + " tzo-ack-clfy\n";
}

TEST_F(CakeTest, SetupWritesCakeThenTafilter)
{
    for (const CakeCase &c : kSetups) {
        SCOPED_TRACE(c.name);
        fake::reset();
        // Every row gets the same rate and overhead. The unshaped ingress row still expects
        // "0kbit" and "overhead 0", which shows that its profile ignores both arguments.
        EXPECT_EQ(c.op("eth0", 12000, -4), 0);
        const auto runs = fake::batch_runs();
        // This must be an ASSERT, since runs[0] and runs[1] are indexed right below.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-eth0.setup");
        EXPECT_EQ(runs[0].script, cake_line("add", c.cake_words));
        EXPECT_EQ(runs[1].cmdline, "tc -batch /var/tc-eth0-tafilter.setup");
        EXPECT_EQ(runs[1].script, kTafilter);
    }
}

TEST_F(CakeTest, ChangeWritesOneChangeLineAndNoTafilter)
{
    for (const CakeCase &c : kChanges) {
        SCOPED_TRACE(c.name);
        fake::reset();
        // The last check of the loop looks at the disk, so a tafilter script left by something
        // earlier would fail a case that did not write it.
        testsupport::clear_var();
        EXPECT_EQ(c.op("eth0", 12000, -4), 0);
        const auto runs = fake::batch_runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-eth0.change");
        EXPECT_EQ(runs[0].script, cake_line("change", c.cake_words));
        EXPECT_FALSE(file_exists("/var/tc-eth0-tafilter.setup"));
    }
}

TEST_F(CakeTest, ZeroRateIsWrittenAsUnlimitedCake)
{
    // A rate of zero is not refused. It goes into the script as "0kbit", which cake takes as no
    // shaping limit.
    EXPECT_EQ(cake_setup<kEgressCake>("eth0", 0, 0), 0);
    EXPECT_EQ(fake::batch_runs().at(0).script,
              cake_line("add", "0kbit plimoserv8 raw overhead 0 noatm flows  no-ack-filter"));
}

// The length of statuses also states how many tc runs the case expects, so a sequence that stops
// early is written as a shorter list.
struct StepCase {
    const char *name;
    std::vector<int> statuses;  // cake run, then tafilter run
    int expected;
};

// The tafilter runs whatever tc said to the cake line; a rejected cake line
// is still what the caller hears about when the filter goes in.
TEST_F(CakeTest, SetupResultAfterTwoRuns)
{
    const std::vector<StepCase> cases = {
        {"both accepted", {0, 0}, 0},
        {"cake rejected, filter accepted", {256, 0}, 256},
        {"cake accepted, filter rejected", {0, 512}, 512},
        {"both rejected: the last step", {256, 512}, 512},
        {"cake runner failed to start", {-1}, -1},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        // Each run takes the next status in turn. The values are raw wait statuses: 256 is 1 << 8,
        // a tc that exited with 1, and -1 is a runner that did not start.
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(cake_setup<kEgressCake>("eth0", 1000, 0), c.expected);
        EXPECT_EQ(fake::batch_runs().size(), c.statuses.size());
    }
}

TEST_F(CakeTest, UnopenableSetupScriptLeavesTafilterAlone)
{
    // A directory at the script's path makes opening it for writing fail whatever the user's
    // rights, so this works for root too.
    ASSERT_EQ(mkdir("/var/tc-eth0.setup", 0755), 0);
    EXPECT_EQ(cake_setup<kIngressCakeFair>("eth0", 1000, 0), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_FALSE(file_exists("/var/tc-eth0-tafilter.setup"));
}

TEST_F(CakeTest, UnopenableTafilterScriptIsReported)
{
    // Only the second script is blocked here, so the cake run has already happened when kNoScript
    // comes back; the caller cannot tell from the result which script failed.
    ASSERT_EQ(mkdir("/var/tc-eth0-tafilter.setup", 0755), 0);
    EXPECT_EQ(cake_setup<kEgressCake>("eth0", 1000, 0), kNoScript);
    EXPECT_EQ(fake::batch_runs().size(), 1u);
}

TEST_F(CakeTest, BuildingBlocksReadTheHandleTheyAreGiven)
{
    // The major is printed in hexadecimal: 0x20 appears as "20:0", not "32:0". A handle other than
    // the profiles' 10:0 shows that it is not fixed inside the building block.
    const uint32_t handle = tc_handle(0x20, 0);
    EXPECT_EQ(cake_qdisc_change(handle, "eth0", 5, "besteffort", 1, "ptm", "triple-isolate", 0, 0),
              0);
    EXPECT_EQ(fake::batch_runs().at(0).script,
              "qdisc change dev eth0 handle 20:0 parent ffff:ffff cake bandwidth 5kbit besteffort "
              "raw overhead 1 ptm triple-isolate  no-ack-filter tzo-ack-clfy\n");
}

}  // namespace
