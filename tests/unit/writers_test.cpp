// SPDX-License-Identifier: MIT
// Every single-line writer, whichever family keeps it: the exact line for
// given values, and its refusals.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest.h"
#include "profiles/cake.h"
#include "profiles/dscp_marking.h"
#include "profiles/ingress_split.h"
#include "profiles/llq.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "profiles/token_bucket.h"
#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using unit::capture;

// Checks single-line script writers against literal tc lines, then the values they refuse, the
// number formatting under them and their result on a failed stream. The table cases, refusals and
// format checks go through capture(), which gives a lambda a fresh in-memory script and returns
// its result and text. The priority test runs the DSCP and LAN filter writers over 1 to 8 and
// searches for the parts that change with the priority. Handles are built by h(); kRoot is the
// root parent, printed as ffff:ffff.
constexpr uint32_t kRoot = kRootParent;
// Both halves print in hex: h(0x10a, 0) comes out as 10a:0 and h(0x10, 0xab) as 10:ab.
constexpr uint32_t h(uint32_t major, uint32_t minor) { return tc_handle(major, minor); }

struct WriterCase {
    const char *name;
    std::function<int(ScriptStream *)> write;
    // The expected line without its newline, which the test adds. Signs differ by writer:
    // write_tbf_stab prints an overhead of -4 as -4, while write_htb_class prints -2 as
    // 4294967294. The double spaces in the cake lines are part of the text, left where an option
    // such as raw or ingress is absent.
    const char *line;
};

void PrintTo(const WriterCase &c, std::ostream *os) { *os << c.name; }

class WriterLines : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterLines, WritesExactlyOneLine)
{
    const unit::Written out = capture(GetParam().write);
    // Success is 0 here, although script_printf itself returns the number of characters printed,
    // so a writer must not hand that count on.
    EXPECT_EQ(out.result, 0);
    // Comparing the whole text, not searching it, is what proves that one line came out and
    // nothing before or after it.
    EXPECT_EQ(out.text, std::string(GetParam().line) + "\n");
}

// clang-format off
const std::vector<WriterCase> kWriterCases = {
    {"tbf_stab", [](ScriptStream *f) { return write_tbf_stab(f, "add", "eth0", h(1, 0), kRoot, "ethernet", -4, 1500, 64, 50, 3200, 10000); },
     "qdisc add dev eth0 handle 1:0 parent ffff:ffff stab linklayer ethernet overhead -4 tsize 100 mtu 1500 mpu 64 tbf latency 50ms burst 3200 mtu 1500 mpu 64 rate 10000kbit"},
    {"tbf", [](ScriptStream *f) { return write_tbf(f, "change", "eth0", h(0x10, 0), h(2, 1), 1514, 60, 20, 6000, 800); },
     "qdisc change dev eth0 handle 10:0 parent 2:1 tbf latency 20ms burst 6000 mtu 1514 mpu 60 rate 800kbit"},
    {"grx_tbf_negative_overhead_as_unsigned", [](ScriptStream *f) { return write_grx_tbf(f, "add", "eth0", h(1, 0), kRoot, 6250, 1600, 1000, -1); },
     "qdisc add dev eth0 handle 1:0 parent ffff:ffff grx_tbf limit 6250 burst 1600 overhead 4294967295 rate 1000kbit"},
    {"isisc_tbf", [](ScriptStream *f) { return write_isisc_tbf(f, "add", "eth1", h(1, 0), kRoot, 12800, 10000); },
     "qdisc add dev eth1 handle 1:0 parent ffff:ffff isisc_tbf burst 12800 rate 10000kbit"},
    {"nsstbl", [](ScriptStream *f) { return write_nsstbl(f, "add", "eth1", h(1, 0), kRoot, 3000, 20000, 1); },
     "qdisc add dev eth1 handle 1:0 parent ffff:ffff nsstbl burst 3000 rate 20000kbit accel_mode 1"},
    {"ppetbl", [](ScriptStream *f) { return write_ppetbl(f, "change", "eth1", h(1, 0), kRoot, 3000, 20000); },
     "qdisc change dev eth1 handle 1:0 parent ffff:ffff ppetbl burst 3000 rate 20000kbit"},
    {"llq", [](ScriptStream *f) { return write_llq(f, "add", "eth0", h(0x10, 0), kRoot, 3); },
     "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 3"},
    {"fq_codel_hex_handles", [](ScriptStream *f) { return write_fq_codel(f, "add", "eth0", h(0x10a, 0), h(0x10, 0xab)); },
     "qdisc add dev eth0 handle 10a:0 parent 10:ab fq_codel"},
    {"prio", [](ScriptStream *f) { return write_prio(f, "add", "eth0", h(2, 0), h(1, 0), 3, "0 1 2 2 2 2 2 2 2 2 2 2 2 2 2 2"); },
     "qdisc add dev eth0 handle 2:0 parent 1:0 prio bands 3 priomap 0 1 2 2 2 2 2 2 2 2 2 2 2 2 2 2"},
    {"grx_prio", [](ScriptStream *f) { return write_grx_prio(f, "add", "eth0", h(2, 0), h(1, 0), "1 2 3"); },
     "qdisc add dev eth0 handle 2:0 parent 1:0 grx_prio priomap 1 2 3"},
    {"cake_egress_with_ack_filter", [](ScriptStream *f) { return write_cake(f, "add", "DEV", h(0x10, 0), kRoot, 10000, "besteffort", 18, "noatm", "flows", 0, 1); },
     "qdisc add dev DEV handle 10:0 parent ffff:ffff cake bandwidth 10000kbit besteffort raw overhead 18 noatm flows  ack-filter-aggressive tzo-ack-clfy"},
    {"cake_ingress_without_ack_filter", [](ScriptStream *f) { return write_cake(f, "add", "DEV", h(0x10, 0), kRoot, 10000, "besteffort", 18, "noatm", "flows", 1, 0); },
     "qdisc add dev DEV handle 10:0 parent ffff:ffff cake bandwidth 10000kbit besteffort  overhead 18 noatm flows ingress no-ack-filter tzo-ack-clfy"},
    {"cake_flags_test_low_byte_only", [](ScriptStream *f) { return write_cake(f, "change", "DEV", h(0x10, 0), kRoot, 0, "plimoserv8", -8, "atm", "dual-dsthost", 2, 0x80); },
     "qdisc change dev DEV handle 10:0 parent ffff:ffff cake bandwidth 0kbit plimoserv8  overhead -8 atm dual-dsthost ingress ack-filter-aggressive tzo-ack-clfy"},
    {"htb", [](ScriptStream *f) { return write_htb(f, "add", "eth0", h(2, 0), kRoot, 1); },
     "qdisc add dev eth0 handle 2:0 parent ffff:ffff htb default 1"},
    {"clsact", [](ScriptStream *f) { return write_clsact(f, "add", "eth0"); },
     "qdisc add dev eth0 clsact"},
    {"llq_class_parent_before_classid", [](ScriptStream *f) { return write_llq_class(f, "add", "eth0", h(0x10, 0), h(0x10, 0x1f), 2, 40); },
     "class add dev eth0 parent 10:0 classid 10:1f llq prio 2 weight 40"},
    {"htb_class_classid_before_parent", [](ScriptStream *f) { return write_htb_class(f, "add", "eth0", h(2, 1), h(2, 0), 7000, 10000, 1600, -2); },
     "class add dev eth0 classid 2:1 parent 2:0 htb rate 7000kbit overhead 4294967294 ceil 10000kbit burst 1600b"},
    {"filter_del_prints_del_and_32_bit_prio", [](ScriptStream *f) { return write_filter_del(f, "eth0", h(2, 0), 70000); },
     "filter del dev eth0 parent 2:0 prio 70000"},
    {"tafilter", [](ScriptStream *f) { return write_tafilter(f, "add", "eth0", h(0x10, 0)); },
     "filter add dev eth0 parent 10:0 tafilter action pass"},
    {"guest_filter_v4", [](ScriptStream *f) { return write_guest_filter_v4(f, "add", "eth0", h(2, 0), 1, "192.168.5.0/24", h(2, 3)); },
     "filter add dev eth0 parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.5.0/24 flowid 2:3"},
    {"guest_filter_v6", [](ScriptStream *f) { return write_guest_filter_v6(f, "add", "eth0", h(2, 0), 2, "fd00:5::/64", h(2, 3)); },
     "filter add dev eth0 parent 2:0 prio 2 protocol ipv6 u32 match ip6 dst fd00:5::/64 flowid 2:3"},
    {"lan_priority_filter", [](ScriptStream *f) { return write_lan_priority_filter(f, "add", "DEV", h(0x20, 0), 7); },
     "filter add dev DEV parent 20:0 prio 7 basic match 'meta(priority mask 0xffff eq 0x7)' action skbedit priority 3:7 classid 3:7"},
    {"dscp_v4_priority_1", [](ScriptStream *f) { return write_dscp_filter_v4(f, "add", "DEV", h(0xffff, 0xfff3), 1); },
     "filter add dev DEV parent ffff:fff3 prio 1 protocol ip basic match 'meta(priority mask 0xffff eq 0x1)' action pedit ex munge ip dsfield set 0xc0 retain 0xfc pipe csum ip"},
    {"dscp_v4_priority_7_bare_zero", [](ScriptStream *f) { return write_dscp_filter_v4(f, "add", "DEV", h(0xffff, 0xfff3), 7); },
     "filter add dev DEV parent ffff:fff3 prio 7 protocol ip basic match 'meta(priority mask 0xffff eq 0x7)' action pedit ex munge ip dsfield set 0 retain 0xfc pipe csum ip"},
    {"dscp_v4_priority_8", [](ScriptStream *f) { return write_dscp_filter_v4(f, "add", "DEV", h(0xffff, 0xfff3), 8); },
     "filter add dev DEV parent ffff:fff3 prio 8 protocol ip basic match 'meta(priority mask 0xffff eq 0x8)' action pedit ex munge ip dsfield set 0x20 retain 0xfc pipe csum ip"},
    {"dscp_v6_priority_8", [](ScriptStream *f) { return write_dscp_filter_v6(f, "add", "DEV", h(0xffff, 0xfff3), 8); },
     "filter add dev DEV parent ffff:fff3 prio 16 protocol ipv6 basic match 'meta(priority mask 0xffff eq 0x8)' action pedit ex munge offset 0 u16 set 0x200 retain 0xfc0"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AllWriters, WriterLines, ::testing::ValuesIn(kWriterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// clang-format off
TEST(WriterPriorityTables, MarkEveryPacketPriority)
{
    // Set values indexed by priority minus 1. Priority 7 clears the field, and the writer prints
    // that as a bare 0, as %#x does with zero.
    const char *v4_sets[] = {"0xc0", "0xc0", "0xc0", "0x80", "0x80", "0x80", "0", "0x20"};
    // The IPv4 values shifted left by four bits, as 0x20 becomes 0x200: in the first 16 bits of an
    // IPv6 header the traffic class sits between the version and the top of the flow label. The
    // retain mask moves the same way, from 0xfc to 0xfc0.
    const char *v6_sets[] = {"0xc00", "0xc00", "0xc00", "0x800", "0x800", "0x800", "0", "0x200"};
    // Major of the class for each priority: 1 to 3 share major 1 and 4 to 6 share major 2, while
    // the minor stays the priority itself.
    const char *lan_majors[] = {"1", "1", "1", "2", "2", "2", "3", "4"};
    // Both ends are accepted values; priorities 0 and 9 turn up among the refusals below.
    for (uint16_t p = 1; p <= 8; ++p) {
        SCOPED_TRACE(p);
        // Results are not kept: a writer that printed nothing leaves an empty text, and the finds
        // below then return npos and fail.
        const std::string v4 = capture([&](ScriptStream *f) { return write_dscp_filter_v4(f, "add", "d", 0, p); }).text;
        const std::string v6 = capture([&](ScriptStream *f) { return write_dscp_filter_v6(f, "add", "d", 0, p); }).text;
        const std::string lan = capture([&](ScriptStream *f) { return write_lan_priority_filter(f, "add", "d", 0, p); }).text;
        // to_string writes decimal and the line writes hex, which agree up to 9. The closing
        // parenthesis keeps 0x1 from matching the start of a longer number.
        const std::string eq = "eq 0x" + std::to_string(p) + ")";
        EXPECT_NE(v4.find(" prio " + std::to_string(p) + " "), std::string::npos) << v4;
        EXPECT_NE(v4.find(eq), std::string::npos) << v4;
        // The words on both sides make the value match whole; a bare 0 would otherwise be found
        // inside 0xc0.
        EXPECT_NE(v4.find(std::string("set ") + v4_sets[p - 1] + " retain"), std::string::npos) << v4;
        // IPv6 filters sit 8 above the IPv4 ones, so priority 3 gives prio 11 and the two
        // families, at 1 to 8 and 9 to 16, never meet on one prio.
        EXPECT_NE(v6.find(" prio " + std::to_string(p + 8) + " "), std::string::npos) << v6;
        EXPECT_NE(v6.find(eq), std::string::npos) << v6;
        EXPECT_NE(v6.find(std::string("set ") + v6_sets[p - 1] + " retain"), std::string::npos) << v6;
        const std::string mp = std::string(lan_majors[p - 1]) + ":" + std::to_string(p);
        // The pair must appear twice, as the new packet priority and as the class; for p = 4 both
        // are 2:4. The newline pins classid as the end of the line.
        EXPECT_NE(lan.find("priority " + mp + " classid " + mp + "\n"), std::string::npos) << lan;
    }
}
// clang-format on

// clang-format off
TEST(WriterRefusals, RefusedValuesWriteNothing)
{
    // Pairs a label for failure messages with a call. The value to be refused is a null link
    // layer, a burst or rate of 0, or a priority just outside 1 to 8. Where the burst is 0 the
    // rate is not, and the other way round, so each check is tried by itself.
    const std::vector<std::pair<const char *, std::function<int(ScriptStream *)>>> refused = {
        {"tbf_stab no linklayer", [](ScriptStream *f) { return write_tbf_stab(f, "add", "d", 0, 0, nullptr, 0, 1500, 0, 50, 3200, 1000); }},
        {"tbf_stab burst 0", [](ScriptStream *f) { return write_tbf_stab(f, "add", "d", 0, 0, "ethernet", 0, 1500, 0, 50, 0, 1000); }},
        {"tbf_stab rate 0", [](ScriptStream *f) { return write_tbf_stab(f, "add", "d", 0, 0, "ethernet", 0, 1500, 0, 50, 3200, 0); }},
        {"tbf burst 0", [](ScriptStream *f) { return write_tbf(f, "add", "d", 0, 0, 1500, 0, 50, 0, 1000); }},
        {"tbf rate 0", [](ScriptStream *f) { return write_tbf(f, "add", "d", 0, 0, 1500, 0, 50, 3200, 0); }},
        {"grx_tbf burst 0", [](ScriptStream *f) { return write_grx_tbf(f, "add", "d", 0, 0, 1, 0, 1000, 0); }},
        {"grx_tbf rate 0", [](ScriptStream *f) { return write_grx_tbf(f, "add", "d", 0, 0, 1, 3200, 0, 0); }},
        {"isisc_tbf burst 0", [](ScriptStream *f) { return write_isisc_tbf(f, "add", "d", 0, 0, 0, 1000); }},
        {"isisc_tbf rate 0", [](ScriptStream *f) { return write_isisc_tbf(f, "add", "d", 0, 0, 3200, 0); }},
        {"nsstbl burst 0", [](ScriptStream *f) { return write_nsstbl(f, "add", "d", 0, 0, 0, 1000, 1); }},
        {"nsstbl rate 0", [](ScriptStream *f) { return write_nsstbl(f, "add", "d", 0, 0, 3200, 0, 1); }},
        {"ppetbl burst 0", [](ScriptStream *f) { return write_ppetbl(f, "add", "d", 0, 0, 0, 1000); }},
        {"ppetbl rate 0", [](ScriptStream *f) { return write_ppetbl(f, "add", "d", 0, 0, 3200, 0); }},
        {"lan filter priority 0", [](ScriptStream *f) { return write_lan_priority_filter(f, "add", "d", 0, 0); }},
        {"dscp v4 priority 9", [](ScriptStream *f) { return write_dscp_filter_v4(f, "add", "d", 0, 9); }},
        {"dscp v6 priority 0", [](ScriptStream *f) { return write_dscp_filter_v6(f, "add", "d", 0, 0); }},
    };
    for (const auto &[name, write] : refused) {
        const unit::Written out = capture(write);
        EXPECT_EQ(out.result, kInvalid) << name;
        // A refusal has to come before the first print, because capture() flushes and would show
        // even half a line.
        EXPECT_EQ(out.text, "") << name;
    }
}
// clang-format on

// What script_printf and snprintf make of the same call.
#define EXPECT_AS_PRINTF(...)                                                        \
    do {                                                                             \
        char expected[256];                                                          \
        const int n = std::snprintf(expected, sizeof expected, __VA_ARGS__);         \
        const unit::Written out =                                                    \
            capture([&](ScriptStream *f) { return script_printf(f, __VA_ARGS__); }); \
        EXPECT_EQ(out.text, std::string(expected, static_cast<std::size_t>(n)));     \
        EXPECT_EQ(out.result, n);                                                    \
    } while (0)

// The lines' conversions come out as printf makes them, at the edges of
// their types; a conversion the lines do not use fails the line rather than
// print something else.
TEST(LineFormat, ConversionsAsPrintfMakesThem)
{
    // The smallest int has a magnitude, 2147483648, that no int can hold, so its digits cannot
    // come from simply negating it. The macro expands its arguments twice and keeps the expected
    // text in 256 bytes, so calls need plain values and short output.
    EXPECT_AS_PRINTF("%d %d %d %d|", 0, -1, INT32_MIN, INT32_MAX);
    EXPECT_AS_PRINTF("%u %u %x %x %x|", 0u, UINT32_MAX, 0u, 0xabcdefu, UINT32_MAX);
    // Zero takes no 0x prefix under %#x, so the three come out as 0, 0x10 and 0xffffffff.
    EXPECT_AS_PRINTF("%#x %#x %#x|", 0u, 0x10u, UINT32_MAX);
    // 4294967296 is 2^32, the first value that would be lost if the argument were read as 32 bits;
    // ~0ull needs all 20 digits.
    EXPECT_AS_PRINTF("%llu %llu %llu|", 0ull, 4294967296ull, ~0ull);
    EXPECT_AS_PRINTF("qdisc %s dev %s%s|%%|\n", "add", "eth0", "");

    // A width, a single l, %c, and # together with ll. The last is refused although %#x and %llu
    // each work.
    const std::vector<std::function<int(ScriptStream *)>> unsupported = {
        [](ScriptStream *f) { return script_printf(f, "%5u\n", 7u); },
        [](ScriptStream *f) { return script_printf(f, "%lu\n", 7ul); },
        [](ScriptStream *f) { return script_printf(f, "%c\n", 'c'); },
        [](ScriptStream *f) { return script_printf(f, "%#llx\n", 7ull); },
    };
    for (const auto &write : unsupported) {
        const unit::Written out = capture(write);
        EXPECT_LT(out.result, 0);
        // Not even the plain text around the conversion may come out, since a partial line would
        // still reach the script.
        EXPECT_EQ(out.text, "");
    }
}

TEST(WriterFailures, FailedPrintIsReported)
{
    // The stream's constructor has already had a flush refused, and the failure stays with the
    // stream, so both writers meet it when they print.
    unit::FailedStream failed;
    EXPECT_LT(write_clsact(failed.get(), "add", "eth0"), 0);
    EXPECT_LT(write_cake(failed.get(), "add", "eth0", 0, 0, 0, "", 0, "", "", 0, 0), 0);
}

}  // namespace
