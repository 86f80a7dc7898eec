// SPDX-License-Identifier: MIT
// Guest prefixes and the guest filter script.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "guest.h"
#include "operations.h"
#include "results.h"
#include "tc_handle.h"
#include "unit_support.h"

namespace {

using namespace jxqos;

class GuestTest : public unit::LibraryTest {
protected:
    static int setup_filter()
    {
        return guest_filter_setup("ifb0", tc_handle(2, 0), tc_handle(2, 3), 1, 2);
    }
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

// A prefix goes into a tc line as one word that tc must take: anything else
// makes the family absent and keeps the text stored before. tc ends a batch
// at the first line it refuses, so one bad prefix would cost the other
// family's filter too.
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
        {"10.0.0.0/33", "::/129"},
        {"1.2.3.4/", "fd00::/"},
        {"300.1.1.1/8", "fd00::1::2/64"},
        {"/", "/"},
        {"abc", "abc"},
        {"1.2.3/24", "10.0.0.0/8"},
        {"10.0.0.0/255.0.255.0", "fd00::/255.255.0.0"},
        {"10.0.0.0/-8", "fd00::/+64"},
        {"10.0.0.0/0008", "fd00::/0064"},
        {"10.0.0.0/8/8", "fd00::/64/"},
    };
    for (const Case &c : cases) {
        jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
        unit::mark_guest_filters("ifb0");
        jxqos_set_guestnet_info(c.v4, c.v6);
        EXPECT_EQ(guest_info.v4_present, 0) << (c.v4 ? c.v4 : "null");
        EXPECT_EQ(guest_info.v6_present, 0) << (c.v6 ? c.v6 : "null");
        EXPECT_STREQ(guest_info.v4_prefix, "192.168.7.0/24");
        EXPECT_STREQ(guest_info.v6_prefix, "fd00:7::/64");
        EXPECT_EQ(unit::guest_flags("ifb0"), (std::pair{1, 1}))
            << "the export never touches the flags";
    }
}

TEST_F(GuestTest, EveryAddressFormTcTakesIsStored)
{
    struct Case {
        const char *v4;
        const char *v6;
    };
    const Case cases[] = {
        {"10.0.0.1", "2001:db8::1"},
        {"0.0.0.0/0", "::/0"},
        {"255.255.255.255/32", "::/128"},
        {"10.0.0.0/255.255.255.0", "::ffff:192.0.2.0/120"},
        {"10.0.0.0/0.0.0.0", "FD00:7::/64"},
        {"192.168.7.0/255.255.255.255", "0000:0000:0000:0000:0000:ffff:255.255.255.255/128"},
        {"10.9.0.0/19", "fd99::/96"},
    };
    for (const Case &c : cases) {
        jxqos_set_guestnet_info(c.v4, c.v6);
        EXPECT_EQ(guest_info.v4_present, 1) << c.v4;
        EXPECT_STREQ(guest_info.v4_prefix, c.v4);
        EXPECT_EQ(guest_info.v6_present, 1) << c.v6;
        EXPECT_STREQ(guest_info.v6_prefix, c.v6);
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

// No prefix tc takes is 64 characters long: a longer text is refused whole,
// never cut into a different prefix.
TEST_F(GuestTest, TextOf64CharactersOrMoreIsUnusable)
{
    jxqos_set_guestnet_info("192.168.7.0/24", nullptr);
    const std::string long_v4 = std::string(60, '0') + "10.0.0.0/8";
    const std::string long_v6 = "2001:db8::/64" + std::string(60, ' ');
    jxqos_set_guestnet_info(long_v4.c_str(), long_v6.c_str());
    EXPECT_EQ(guest_info.v4_present, 0);
    EXPECT_EQ(guest_info.v6_present, 0);
    EXPECT_STREQ(guest_info.v4_prefix, "192.168.7.0/24");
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
    EXPECT_EQ(unit::guest_flags("ifb0").first, 1);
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

// A family's flag says what tc accepted: after a refused script the next one
// adds without deleting (a delete of a filter that is not there would stop
// the batch again), and a script tc never ran changes nothing.
TEST_F(GuestTest, FlagsFollowTcsAnswer)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    fake::platform.statuses = {256};
    EXPECT_EQ(setup_filter(), 256);
    EXPECT_EQ(unit::guest_flags("ifb0"), (std::pair{0, 0}));
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(last_script(), std::string(kAddV4) + kAddV6) << "a refused add is not deleted";
    EXPECT_EQ(unit::guest_flags("ifb0"), (std::pair{1, 1}));

    fake::platform.statuses = {-1};
    EXPECT_EQ(setup_filter(), -1);
    EXPECT_EQ(unit::guest_flags("ifb0"), (std::pair{1, 1})) << "tc never ran";
    fake::platform.statuses = {512};
    EXPECT_EQ(setup_filter(), 512);
    EXPECT_EQ(last_script(), std::string(kDelV4) + kAddV4 + kDelV6 + kAddV6);
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(last_script(), std::string(kAddV4) + kAddV6);
}

// Only the family whose filter tc took gets a delete line.
TEST_F(GuestTest, FamilyPresentOnlyLaterGetsNoDelete)
{
    jxqos_set_guestnet_info(nullptr, "fd00:7::/64");
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(last_script(), kAddV6);
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(last_script(), std::string(kAddV4) + kDelV6 + kAddV6);
}

TEST_F(GuestTest, UnopenableScriptChangesNoFlag)
{
    jxqos_set_guestnet_info("192.168.7.0/24", "fd00:7::/64");
    ASSERT_EQ(mkdir("/var/tc-ifb0-guestfilter.setup", 0755), 0);
    EXPECT_EQ(setup_filter(), kNoScript);
    EXPECT_EQ(unit::guest_flags("ifb0"), (std::pair{0, 0}));
    EXPECT_TRUE(fake::platform.runs.empty());
}

// Dual-WAN routers shape two ingress devices: each keeps its own flags, and
// a teardown forgets only its own device's filters.
TEST_F(GuestTest, FlagsAreKeptPerDevice)
{
    jxqos_set_guestnet_info("192.168.7.0/24", nullptr);
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(guest_filter_setup("ifb1", tc_handle(2, 0), tc_handle(2, 3), 1, 2), 0);
    EXPECT_EQ(last_script(),
              "filter add dev ifb1 parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.7.0/24 "
              "flowid 2:3\n")
        << "the second device's first script deletes nothing";

    EXPECT_EQ(teardown("hw0"), 0);
    EXPECT_EQ(teardown("ifb1"), 0);
    EXPECT_EQ(guest_info.v4_present, 1) << "prefixes survive a teardown";
    EXPECT_EQ(setup_filter(), 0);
    EXPECT_EQ(last_script(), std::string(kDelV4) + kAddV4) << "ifb0 still has its filter";
    EXPECT_EQ(unit::guest_flags("ifb1"), (std::pair{0, 0}));
}

// The flags live in a table of eight devices. The ninth is written as after
// a teardown, every time, until an entry is free again: freed by a teardown
// of its device, or when tc refused the device's every filter.
TEST_F(GuestTest, EightDevicesAreRememberedAndAFreedEntryServesTheNext)
{
    jxqos_set_guestnet_info("192.168.7.0/24", nullptr);
    const auto script_of = [](const std::string &dev) {
        EXPECT_EQ(guest_filter_setup(dev.c_str(), tc_handle(2, 0), tc_handle(2, 3), 1, 2), 0);
        return last_script();
    };
    const auto add = [](const std::string &dev) {
        return "filter add dev " + dev +
               " parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.7.0/24 flowid 2:3\n";
    };
    const auto del_add = [&](const std::string &dev) {
        return "filter del dev " + dev + " parent 2:0 prio 1\n" + add(dev);
    };
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(script_of("wan" + std::to_string(i)), add("wan" + std::to_string(i)));
    EXPECT_EQ(script_of("wan8"), del_add("wan8")) << "the eighth device is remembered";
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(script_of("wan9"), add("wan9")) << "the ninth is not";

    fake::platform.statuses = {256};
    EXPECT_EQ(guest_filter_setup("wan3", tc_handle(2, 0), tc_handle(2, 3), 1, 2), 256);
    EXPECT_EQ(unit::guest_flags("wan3"), (std::pair{0, 0}));
    EXPECT_EQ(script_of("wan9"), add("wan9"));
    EXPECT_EQ(script_of("wan9"), del_add("wan9")) << "wan3's refused entry was freed";

    EXPECT_EQ(teardown("wan5"), 0);
    EXPECT_EQ(script_of("wan10"), add("wan10"));
    EXPECT_EQ(script_of("wan10"), del_add("wan10")) << "wan5's torn down entry was freed";
    EXPECT_EQ(script_of("wan11"), add("wan11"));
    EXPECT_EQ(script_of("wan11"), add("wan11")) << "full again";
    for (int i : {1, 2, 4, 6, 7, 8})
        EXPECT_EQ(unit::guest_flags(("wan" + std::to_string(i)).c_str()), (std::pair{1, 0})) << i;
}

// A prefix of 64 bytes or more is refused by its length alone: not a byte
// past the 64th is read, so text that ends at the edge of readable memory
// is safe (a guard page after it).
TEST_F(GuestTest, NoByteBeyondTheSixtyFourthIsRead)
{
    const long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *guard = static_cast<char *>(map) + page;
    ASSERT_EQ(mprotect(guard, static_cast<size_t>(page), PROT_NONE), 0);
    for (const char *text : {"10.0.0.0/8", "fd00::/8"}) {
        char *start = guard - kGuestPrefixSize;
        std::memset(start, '0', kGuestPrefixSize);
        std::memcpy(start + kGuestPrefixSize - std::strlen(text), text, std::strlen(text));
        jxqos_set_guestnet_info(start, start);
        EXPECT_EQ(guest_info.v4_present, 0);
        EXPECT_EQ(guest_info.v6_present, 0);
    }
    munmap(map, static_cast<size_t>(2 * page));
}

}  // namespace
