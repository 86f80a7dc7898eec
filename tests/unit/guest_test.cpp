// Guest prefixes and the guest filter script.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "guest.h"
#include "operations.h"
#include "tc_script.h"
#include "unit_support.h"

namespace {

using namespace jxqos;

class GuestTest : public unit::LibraryTest {
protected:
    static int setup_filter() { return guest_filter_setup("ifb0", tc_handle(2, 0), tc_handle(2, 3), 1, 2); }
    static std::string last_script() { return fake::batch_runs().back().script; }
};

constexpr const char *kAddV4 =
    "filter add dev ifb0 parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.7.0/24 flowid 2:3\n";
constexpr const char *kAddV6 =
    "filter add dev ifb0 parent 2:0 prio 2 protocol ipv6 u32 match ip6 dst fd00:7::/64 flowid 2:3\n";
constexpr const char *kDelV4 = "filter del dev ifb0 parent 2:0 prio 1\n";
constexpr const char *kDelV6 = "filter del dev ifb0 parent 2:0 prio 2\n";

TEST_F(GuestTest, StoresUsablePrefixes)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "FD00:7::/64");
    EXPECT_EQ(guest_info.v4_present, 1);
    EXPECT_STREQ(guest_info.v4_prefix, "192.168.7.0/24");
    EXPECT_EQ(guest_info.v6_present, 1);
    EXPECT_STREQ(guest_info.v6_prefix, "FD00:7::/64");
}

// A prefix goes into a tc line as one word: anything else makes the family
// absent and keeps the text stored before.
TEST_F(GuestTest, UnusableTextMakesFamilyAbsent)
{
    struct Case {
        const char *v4;
        const char *v6;
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {"", ""},
        {"10.0.0.0/8 flowid", "fd00::/8 x"},
        {"10.0.0.0/8\nfilter", "fd00::/8\n"},
        {"fd00::/8", "fd00::/8;"},
        {"10.0.0.0/8\t", "g::/8"},
    };
    for (const Case &c : cases) {
        jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
        guest_info.v4_filter_installed = 1;
        jxqos_set_guestnet_info(c.v4, c.v6);
        EXPECT_EQ(guest_info.v4_present, 0) << (c.v4 ? c.v4 : "null");
        EXPECT_EQ(guest_info.v6_present, 0) << (c.v6 ? c.v6 : "null");
        EXPECT_STREQ(guest_info.v4_prefix, "192.168.7.0/24");
        EXPECT_STREQ(guest_info.v6_prefix, "fd00:7::/64");
        EXPECT_EQ(guest_info.v4_filter_installed, 1) << "the export never touches the flags";
    }
}

TEST_F(GuestTest, EveryCallSetsBothFamilies)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    jxqos_set_guestnet_info(nullptr, "fd00:8::/64");
    EXPECT_EQ(guest_info.v4_present, 0);
    EXPECT_EQ(guest_info.v6_present, 1);
    EXPECT_STREQ(guest_info.v6_prefix, "fd00:8::/64");
}

TEST_F(GuestTest, LongPrefixIsCutTo63Characters)
{
    const std::string long_text(70, '1');
    jxqos_set_guestnet_info(long_text.c_str(), nullptr);
    EXPECT_EQ(guest_info.v4_present, 1);
    EXPECT_EQ(std::string(guest_info.v4_prefix), long_text.substr(0, 63));
}

TEST_F(GuestTest, FirstFilterAddsSecondDeletesBeforeAdding)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(fake::batch_runs().at(0).cmdline, "tc -batch /var/tc-ifb0-guestfilter.setup");
    EXPECT_EQ(last_script(), std::string(kAddV4) + kAddV6);
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(last_script(), std::string(kDelV4) + kAddV4 + kDelV6 + kAddV6);
}

TEST_F(GuestTest, AbsentFamilyContributesNothingAndKeepsItsFlag)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    setup_filter();
    jxqos_set_guestnet_info(nullptr, "fd00:7::/64");
    setup_filter();
    EXPECT_EQ(last_script(), std::string(kDelV6) + kAddV6);
    EXPECT_EQ(guest_info.v4_filter_installed, 1);
    jxqos_set_guestnet_info("192.168.7.0/24", nullptr);
    setup_filter();
    EXPECT_EQ(last_script(), std::string(kDelV4) + kAddV4) << "the v4 filter of before is replaced";
}

TEST_F(GuestTest, NoPrefixStillRunsAnEmptyScript)
{
    fake::platform.statuses = {256};
    EXPECT_EQ(setup_filter(), 256);
    EXPECT_EQ(last_script(), "");
}

TEST_F(GuestTest, FlagsAreSetEvenWhenTcFails)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    fake::platform.statuses = {256};
    EXPECT_EQ(setup_filter(), 256);
    EXPECT_EQ(guest_info.v4_filter_installed, 1);
    EXPECT_EQ(guest_info.v6_filter_installed, 1);
}

TEST_F(GuestTest, UnopenableScriptChangesNoFlag)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    ASSERT_EQ(mkdir("/var/tc-ifb0-guestfilter.setup", 0755), 0);
    EXPECT_EQ(setup_filter(), kNoScript);
    EXPECT_EQ(guest_info.v4_filter_installed, 0);
    EXPECT_EQ(guest_info.v6_filter_installed, 0);
    EXPECT_TRUE(fake::platform.runs.empty());
}

// The flags are one pair for the process: a teardown of any device clears them.
TEST_F(GuestTest, TeardownOfAnyDeviceClearsTheFlags)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    setup_filter();
    EXPECT_EQ(teardown("hw0"), 0);
    EXPECT_EQ(guest_info.v4_present, 1) << "prefixes survive a teardown";
    setup_filter();
    EXPECT_EQ(last_script(), std::string(kAddV4) + kAddV6);
}

}  // namespace
