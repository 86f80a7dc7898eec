// SPDX-License-Identifier: MIT
// The ingress split: htb tree with default and guest class, guest filter and
// tafilter under the htb root.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles/ingress_split.h"
#include "results.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;
using testsupport::file_text;

constexpr const char *kSetupPath = "/var/tc-ifb0.setup";
constexpr const char *kChangePath = "/var/tc-ifb0.change";
constexpr const char *kGuestPath = "/var/tc-ifb0-guestfilter.setup";
constexpr const char *kTafilterPath = "/var/tc-ifb0-tafilter.setup";

constexpr const char *kHtbLine = "qdisc add dev ifb0 handle 2:0 parent ffff:ffff htb default 2\n";
constexpr const char *kCakeLines =
    "qdisc add dev ifb0 handle 10:0 parent 2:2 cake bandwidth 0kbit plimoserv8  overhead 0 noatm "
    "flows ingress no-ack-filter tzo-ack-clfy\n"
    "qdisc add dev ifb0 handle 20:0 parent 2:3 cake bandwidth 0kbit besteffort  overhead 0 noatm "
    "flows ingress no-ack-filter tzo-ack-clfy\n";
constexpr const char *kTafilter = "filter add dev ifb0 parent 2:0 tafilter action pass\n";

std::string classes(const char *cmd, uint32_t rate, uint32_t guaranteed, int32_t overhead)
{
    std::string tail = " overhead ";
    tail += std::to_string(static_cast<uint32_t>(overhead)) + " ceil " + std::to_string(rate) +
            "kbit burst 3200b\n";
    const std::string head = std::string("class ") + cmd + " dev ifb0 classid ";
    return head + "2:1 parent 2:0 htb rate " + std::to_string(rate) + "kbit" + tail + head +
           "2:2 parent 2:1 htb rate " + std::to_string(guaranteed) + "kbit" + tail + head +
           "2:3 parent 2:1 htb rate 1kbit" + tail;
}

class IngressSplitTest : public unit::LibraryTest {
protected:
    // The default ingress queue carries the share in its weight.
    static void share(uint32_t percent)
    {
        jxqos_ingqueues_flush();
        ASSERT_EQ(jxqos_ingqueues_add(1, 1, 100 - (percent % 100), 0, 0), 0);
        ASSERT_EQ(jxqos_ingqueues_add(2, 1, percent, 0, 1), 0);
    }
};

TEST_F(IngressSplitTest, SetupWritesTreeGuestFilterAndTafilter)
{
    share(30);
    jxqos_set_guestnet_info("192.168.5.0/24", "fd00:5::/64");
    EXPECT_EQ(ingress_split_setup("ifb0", 10000, 18), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].cmdline, std::string("tc -batch ") + kSetupPath);
    EXPECT_EQ(
        runs[0].script,
        "qdisc add dev ifb0 handle 2:0 parent ffff:ffff htb default 2\n"
        "class add dev ifb0 classid 2:1 parent 2:0 htb rate 10000kbit overhead 18 ceil 10000kbit burst 3200b\n"
        "class add dev ifb0 classid 2:2 parent 2:1 htb rate 3000kbit overhead 18 ceil 10000kbit burst 3200b\n"
        "class add dev ifb0 classid 2:3 parent 2:1 htb rate 1kbit overhead 18 ceil 10000kbit burst 3200b\n"
        "qdisc add dev ifb0 handle 10:0 parent 2:2 cake bandwidth 0kbit plimoserv8  overhead 0 noatm flows ingress no-ack-filter tzo-ack-clfy\n"
        "qdisc add dev ifb0 handle 20:0 parent 2:3 cake bandwidth 0kbit besteffort  overhead 0 noatm flows ingress no-ack-filter tzo-ack-clfy\n");
    EXPECT_EQ(runs[1].cmdline, std::string("tc -batch ") + kGuestPath);
    EXPECT_EQ(
        runs[1].script,
        "filter add dev ifb0 parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.5.0/24 flowid 2:3\n"
        "filter add dev ifb0 parent 2:0 prio 2 protocol ipv6 u32 match ip6 dst fd00:5::/64 flowid 2:3\n");
    EXPECT_EQ(runs[2].cmdline, std::string("tc -batch ") + kTafilterPath);
    EXPECT_EQ(runs[2].script, kTafilter);
}

struct RateCase {
    uint32_t share;
    uint32_t rate;
    uint32_t guaranteed;
};

// The default class gets share percent of the rate, one less at 100 %;
// the product is taken wide, so the largest rates come out exact.
TEST_F(IngressSplitTest, DefaultClassRate)
{
    const std::vector<RateCase> cases = {
        {100, 300, 299},
        {50, 301, 150},
        {100, 2, 1},
        {1, 50, 0},
        {1, 100, 1},
        {99, 101, 99},
        {100, 4294967295u, 4294967294u},
        {50, 4294967295u, 2147483647u},
        {99, 4294967295u, 4252017622u},
        {1, 4294967295u, 42949672u},
        {100, 42949673u, 42949672u},  // first rate whose product passes 32 bits at 100 %
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "share " << c.share << " rate " << c.rate);
        reset_library();
        share(c.share);
        EXPECT_EQ(ingress_split_setup("ifb0", c.rate, 0), 0);
        const auto runs = fake::batch_runs();
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].script, kHtbLine + classes("add", c.rate, c.guaranteed, 0) + kCakeLines);
        // Without guest prefixes the guest filter script is empty, and run.
        EXPECT_EQ(runs[1].script, "");

        fake::reset();
        EXPECT_EQ(ingress_split_change("ifb0", c.rate, 0), 0);
        ASSERT_EQ(fake::batch_runs().size(), 2u);
        EXPECT_EQ(fake::batch_runs()[0].script, classes("change", c.rate, c.guaranteed, 0));
    }
}

struct RefusalCase {
    const char *name;
    int share;  // below 0: no ingress queue at all
    uint32_t rate;
    int32_t overhead;
    const char *setup_script;   // what the setup leaves in its file, null: no file
    const char *change_script;  // the same for the change
};

// Refused values return -22 and run nothing. Overhead and share are tested
// before any file is opened; a rate below 2 only once the script is open,
// and for the setup after the htb line.
TEST_F(IngressSplitTest, RefusedValues)
{
    // clang-format off
    const std::vector<RefusalCase> cases = {
        {"negative overhead", 30, 10000, -1, nullptr, nullptr},
        {"no ingress queue", -1, 10000, 0, nullptr, nullptr},
        {"default weight 0", 0, 10000, 0, nullptr, nullptr},
        {"default weight 101", 101, 10000, 0, nullptr, nullptr},
        {"negative overhead before rate", 30, 1, -8, nullptr, nullptr},
        {"no share before rate", -1, 0, 0, nullptr, nullptr},
        {"rate 1", 100, 1, 0, kHtbLine, ""},
        {"rate 0", 50, 0, 4, kHtbLine, ""},
    };
    // clang-format on
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        if (c.share >= 0) {
            ASSERT_EQ(jxqos_ingqueues_add(7, 1, static_cast<uint32_t>(c.share), 0, 1), 0);
        }
        jxqos_set_guestnet_info("10.1.0.0/16", nullptr);

        EXPECT_EQ(ingress_split_setup("ifb0", c.rate, c.overhead), kInvalid);
        EXPECT_EQ(ingress_split_change("ifb0", c.rate, c.overhead), kInvalid);
        EXPECT_TRUE(fake::platform.runs.empty());
        EXPECT_EQ(file_text(kSetupPath), c.setup_script != nullptr ? c.setup_script : "<missing>");
        EXPECT_EQ(file_text(kChangePath),
                  c.change_script != nullptr ? c.change_script : "<missing>");
        EXPECT_FALSE(file_exists(kGuestPath));
        EXPECT_FALSE(file_exists(kTafilterPath));
        EXPECT_EQ(unit::guest_flags("ifb0"), (std::pair{0, 0}));
    }
}

TEST_F(IngressSplitTest, UnopenableScripts)
{
    share(40);
    ASSERT_EQ(mkdir(kSetupPath, 0755), 0);
    ASSERT_EQ(mkdir(kChangePath, 0755), 0);
    EXPECT_EQ(ingress_split_setup("ifb0", 1000, 0), kNoScript);
    EXPECT_EQ(ingress_split_change("ifb0", 1000, 0), kNoScript);
    EXPECT_EQ(ingress_split_setup("bad name", 1000, 0), kInvalid);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_FALSE(file_exists(kGuestPath));

    reset_library();
    share(40);
    ASSERT_EQ(mkdir(kGuestPath, 0755), 0);
    EXPECT_EQ(ingress_split_setup("ifb0", 1000, 0), kNoScript);
    EXPECT_EQ(fake::batch_runs().size(), 1u);
    EXPECT_FALSE(file_exists(kTafilterPath));
    EXPECT_EQ(ingress_split_change("ifb0", 1000, 0), kNoScript);
}

struct StepCase {
    const char *name;
    std::vector<int> statuses;  // tree, guest filter, tafilter: one per run expected
    int expected;
};

// A rejected script is never hidden by a later accepted one; a runner that
// could not start tc stops the operation there.
TEST_F(IngressSplitTest, SetupResultOverThreeRuns)
{
    const std::vector<StepCase> cases = {
        {"all accepted", {0, 0, 0}, 0},
        {"tree rejected", {256, 0, 0}, 256},
        {"guest filter rejected", {0, 512, 0}, 512},
        {"tafilter rejected", {256, 512, 768}, 768},
        {"two earlier rejections: the later one", {256, 512, 0}, 512},
        {"tree runner failed", {-1}, -1},
        {"guest runner failed", {256, -1}, -1},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        share(20);
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(ingress_split_setup("ifb0", 1000, 0), c.expected);
        EXPECT_EQ(fake::batch_runs().size(), c.statuses.size());
    }
}

TEST_F(IngressSplitTest, ChangeResultOverTwoRuns)
{
    const std::vector<StepCase> cases = {
        {"both accepted", {0, 0}, 0},
        {"classes rejected", {256, 0}, 256},
        {"guest filter rejected", {256, 512}, 512},
        {"class runner failed", {-1}, -1},
        {"guest runner failed", {0, -1}, -1},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        share(20);
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(ingress_split_change("ifb0", 1000, 0), c.expected);
        EXPECT_EQ(fake::batch_runs().size(), c.statuses.size());
    }
}

// A change follows the share and the rate in the three classes and puts the
// guest filter in again; the qdiscs and the tafilter stay as set up.
TEST_F(IngressSplitTest, ChangeRewritesClassesAndGuestFilter)
{
    share(30);
    jxqos_set_guestnet_info("192.168.5.0/24", nullptr);
    ASSERT_EQ(ingress_split_setup("ifb0", 10000, 0), 0);
    fake::reset();

    share(60);
    jxqos_set_guestnet_info("192.168.7.0/24", nullptr);
    EXPECT_EQ(ingress_split_change("ifb0", 20000, 22), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].cmdline, std::string("tc -batch ") + kChangePath);
    EXPECT_EQ(
        runs[0].script,
        "class change dev ifb0 classid 2:1 parent 2:0 htb rate 20000kbit overhead 22 ceil 20000kbit burst 3200b\n"
        "class change dev ifb0 classid 2:2 parent 2:1 htb rate 12000kbit overhead 22 ceil 20000kbit burst 3200b\n"
        "class change dev ifb0 classid 2:3 parent 2:1 htb rate 1kbit overhead 22 ceil 20000kbit burst 3200b\n");
    EXPECT_EQ(runs[1].cmdline, std::string("tc -batch ") + kGuestPath);
    EXPECT_EQ(
        runs[1].script,
        "filter del dev ifb0 parent 2:0 prio 1\n"
        "filter add dev ifb0 parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.7.0/24 flowid 2:3\n");
    EXPECT_EQ(file_text(kTafilterPath), kTafilter);
}

// Ingress variant 3 of the plain, ATM and PTM ingress sets (line types 2, 5
// and 6 of the generic platform) is the same split: "noatm" whatever the line.
TEST_F(IngressSplitTest, ThroughTheExports)
{
    for (uint32_t line_type : {2u, 5u, 6u}) {
        SCOPED_TRACE(line_type);
        reset_library();
        share(50);
        EXPECT_EQ(jxqos_setup(line_type, 0, 3, "eth0", "hw0", "ifb0", 1000, 0, 8000, 0), 0);
        auto runs = fake::batch_runs();
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].script, kHtbLine + classes("add", 8000, 4000, 0) + kCakeLines);
        EXPECT_EQ(runs[1].cmdline, std::string("tc -batch ") + kGuestPath);
        EXPECT_EQ(runs[2].script, kTafilter);

        fake::reset();
        EXPECT_EQ(jxqos_change(line_type, 0, 3, "eth0", "hw0", "ifb0", 1000, 0, 9000, 0), 0);
        runs = fake::batch_runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].script, classes("change", 9000, 4500, 0));
        EXPECT_EQ(runs[1].cmdline, std::string("tc -batch ") + kGuestPath);

        fake::reset();
        EXPECT_EQ(jxqos_flush(line_type, 0, 3, "eth0", "hw0", "ifb0"), 0);
        ASSERT_EQ(fake::platform.runs.size(), 3u);
        EXPECT_EQ(fake::platform.runs[0].cmdline, "tc qdisc del dev ifb0 root");
        for (const char *path : {kSetupPath, kChangePath, kGuestPath, kTafilterPath})
            EXPECT_FALSE(file_exists(path)) << path;
        EXPECT_TRUE(fake::platform.log.empty());
    }
}

// A refusal reaches the caller's log with the ingress format.
TEST_F(IngressSplitTest, RefusalIsLoggedByTheExport)
{
    EXPECT_EQ(jxqos_setup(2, 0, 3, nullptr, nullptr, "ifb0", 0, 0, 8000, 0), 0);
    ASSERT_EQ(fake::platform.log.size(), 1u);
    EXPECT_EQ(fake::platform.log[0].message, "jxqos_setup: sw ingress on (ifb0) failed: (-22)");
}

}  // namespace
