// SPDX-License-Identifier: MIT
// RED limits and the NSS and PPE tree writers: exact lines, blanks included.
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos_queue.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "tc_handle.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using unit::capture;

// Runs the NSS and PPE tree writers on fixed inputs and compares their whole output, then checks
// the limit arithmetic behind the RED lines on its own. Each TreeCase pairs a lambda with the text
// it must produce; capture() gives the lambda a fresh in-memory script and hands back its result
// and text. Queue lists come from namespace-scope Queues objects, which the lambdas read when the
// test runs. The last test uses a stream that has already failed, to see that the writers pass the
// failure on.
constexpr uint32_t h(uint32_t major, uint32_t minor) { return tc_handle(major, minor); }
// Serves as the widest rate, as a cap too high to matter and as a parent handle, which prints as
// ffff:ffff.
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// A queue list built on the stack, linked in the order given.
class Queues {
public:
    struct Queue {
        uint32_t id;
        uint8_t aqm;
    };
    // entries_ gets its full size before the first link is taken, because the links are addresses
    // of its elements and a later reallocation would leave them dangling. For the same reason a
    // Queues is used in place: a copy's list would still point into the original's entries.
    Queues(uint32_t default_id, std::vector<Queue> queues) : entries_(queues.size())
    {
        list_.default_id = default_id;
        for (std::size_t i = 0; i < queues.size(); ++i) {
            entries_[i] = QueueEntry{nullptr, queues[i].id, 0, 0, queues[i].aqm};
            // Each entry is linked from the one before it, so the last keeps the nullptr it was
            // built with and ends the list. With two queues only i = 1 links, setting
            // entries_[0].next.
            if (i > 0)
                entries_[i - 1].next = &entries_[i];
        }
        // An empty vector has no element 0 to point at. The null head is what kEmpty gives the
        // writers, which then print bands 0 and no children.
        list_.head = entries_.empty() ? nullptr : &entries_[0];
    }
    const QueueList &list() const { return list_; }

private:
    std::vector<QueueEntry> entries_;
    QueueList list_{};
};

struct TreeCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::function<int(ScriptStream *)> write;
    // The whole script, final newline included. The RED, fq_codel and "ppepfifo limit 10000" lines
    // keep a space before the newline when set_default is absent.
    std::string text;
};

// GoogleTest finds this through the argument's namespace; without it a failure would dump the
// struct's raw bytes instead of the case name.
void PrintTo(const TreeCase &c, std::ostream *os) { *os << c.name; }

class TreeLines : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeLines, WritesExactText)
{
    const unit::Written out = capture(GetParam().write);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.text, GetParam().text);
}

// Queue 1 has no AQM and gets an nsspfifo; queue 2 has one and is the default, so its nssred line
// ends in set_default.
const Queues kWorkedExample{2, {{1, 0}, {2, 1}}};
const Queues kEmpty{0, {}};
// Ids print in hex, so 10 comes out as a. 0x2000b shows that the handle keeps the whole id while
// the parent's minor takes the low 16 bits: handle 2000b: under parent 10:b.
const Queues kHexIds{10, {{10, 1}, {0x2000b, 0}}};
// Id 3 appears twice and is the default: both entries get a line and both are marked, and bands is
// 3 because duplicates are not merged.
const Queues kTwoDefaults{3, {{3, 1}, {4, 1}, {3, 1}}};
// The default queue is the one without AQM. Its nsspfifo line has no set_default, and the mark
// does not move to queue 2, so the tree has none.
const Queues kDefaultWithoutAqm{1, {{1, 0}, {2, 1}}};

// clang-format off
const std::vector<TreeCase> kTreeCases = {
    {"nssprio_red_worked_example",
     [](ScriptStream *f) { return write_nssprio_red(f, "add", "DEV", h(0x10, 0), h(0x20, 0), 100000, kWorkedExample.list(), 1); },
     "qdisc add dev DEV handle 10:0 parent 20:0 nssprio bands 2 accel_mode 1\n"
     "qdisc add dev DEV handle 1: parent 10:1 nsspfifo limit 100 accel_mode 1\n"
     "qdisc add dev DEV handle 2: parent 10:2 nssred limit 64000 max 64000 avpkt 1400 probability 1 set_default\n"},
    {"ppeprio_red_worked_example_capped",
     [](ScriptStream *f) { return write_ppeprio_red(f, "change", "DEV", h(0x10, 0), h(0x20, 0), 200000, 115200); },
     "qdisc change dev DEV handle 10:0 parent 20:0 ppeprio bands 4\n"
     "qdisc change dev DEV handle 1: parent 10:1 ppepfifo limit 100\n"
     "qdisc change dev DEV handle 2: parent 10:2 ppered limit 115200 max 115200 avpkt 1400 probability 1 \n"
     "qdisc change dev DEV handle 3: parent 10:3 ppered limit 115200 max 115200 avpkt 1400 probability 1 set_default\n"
     "qdisc change dev DEV handle 4: parent 10:4 ppered limit 115200 max 115200 avpkt 1400 probability 1 \n"},
    {"ppeprio_red_uncapped_under_large_cap",
     [](ScriptStream *f) { return write_ppeprio_red(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 200000, 256000); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 ppeprio bands 4\n"
     "qdisc add dev eth1 handle 1: parent 10:1 ppepfifo limit 100\n"
     "qdisc add dev eth1 handle 2: parent 10:2 ppered limit 128000 max 128000 avpkt 1400 probability 1 \n"
     "qdisc add dev eth1 handle 3: parent 10:3 ppered limit 128000 max 128000 avpkt 1400 probability 1 set_default\n"
     "qdisc add dev eth1 handle 4: parent 10:4 ppered limit 128000 max 128000 avpkt 1400 probability 1 \n"},
    {"ppeprio_fifo_default_band_3",
     [](ScriptStream *f) { return write_ppeprio_fifo(f, "add", "eth1", h(0x10, 0), h(0x20, 0)); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 ppeprio bands 4\n"
     "qdisc add dev eth1 handle 1: parent 10:1 ppepfifo limit 10000 \n"
     "qdisc add dev eth1 handle 2: parent 10:2 ppepfifo limit 10000 \n"
     "qdisc add dev eth1 handle 3: parent 10:3 ppepfifo limit 10000 set_default\n"
     "qdisc add dev eth1 handle 4: parent 10:4 ppepfifo limit 10000 \n"},
    {"ppe_children_follow_the_handle_major",
     [](ScriptStream *f) { return write_ppeprio_fifo(f, "change", "eth1", h(0x3b, 0), kMax); },
     "qdisc change dev eth1 handle 3b:0 parent ffff:ffff ppeprio bands 4\n"
     "qdisc change dev eth1 handle 1: parent 3b:1 ppepfifo limit 10000 \n"
     "qdisc change dev eth1 handle 2: parent 3b:2 ppepfifo limit 10000 \n"
     "qdisc change dev eth1 handle 3: parent 3b:3 ppepfifo limit 10000 set_default\n"
     "qdisc change dev eth1 handle 4: parent 3b:4 ppepfifo limit 10000 \n"},
    {"nssred_rate_0_unmarked",
     [](ScriptStream *f) { return write_nssred(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 0, 0); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssred limit 0 max 0 avpkt 1400 probability 1 \n"},
    {"nssred_rate_1600_marked",
     [](ScriptStream *f) { return write_nssred(f, "change", "eth1", h(0x10, 0), h(0x20, 0), 1600, 1); },
     "qdisc change dev eth1 handle 10:0 parent 20:0 nssred limit 1024 max 1024 avpkt 1400 probability 1 set_default\n"},
    {"nssred_5_gbit_gets_the_cap",
     [](ScriptStream *f) { return write_nssred(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 5000000, 0x80); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssred limit 256000 max 256000 avpkt 1400 probability 1 set_default\n"},
    {"nssprio_red_empty_list",
     [](ScriptStream *f) { return write_nssprio_red(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 100000, kEmpty.list(), 1); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 0 accel_mode 1\n"},
    {"nssprio_codel_empty_list",
     [](ScriptStream *f) { return write_nssprio_codel(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 1600, kEmpty.list(), 0); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 0 accel_mode 0\n"},
    {"nssprio_red_ids_in_hex",
     [](ScriptStream *f) { return write_nssprio_red(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 1600, kHexIds.list(), 7); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 2 accel_mode 7\n"
     "qdisc add dev eth1 handle a: parent 10:a nssred limit 1024 max 1024 avpkt 1400 probability 1 set_default\n"
     "qdisc add dev eth1 handle 2000b: parent 10:b nsspfifo limit 100 accel_mode 7\n"},
    {"nssprio_codel_ids_in_hex",
     [](ScriptStream *f) { return write_nssprio_codel(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 1600, kHexIds.list(), 0); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 2 accel_mode 0\n"
     "qdisc add dev eth1 handle a: parent 10:a nssfq_codel limit 1000 target 15ms interval 100ms flows 1024 quantum 1600 set_default\n"
     "qdisc add dev eth1 handle 2000b: parent 10:b nsspfifo limit 100\n"},
    {"nssprio_red_every_child_of_the_default_id_marked",
     [](ScriptStream *f) { return write_nssprio_red(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 0, kTwoDefaults.list(), 1); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 3 accel_mode 1\n"
     "qdisc add dev eth1 handle 3: parent 10:3 nssred limit 0 max 0 avpkt 1400 probability 1 set_default\n"
     "qdisc add dev eth1 handle 4: parent 10:4 nssred limit 0 max 0 avpkt 1400 probability 1 \n"
     "qdisc add dev eth1 handle 3: parent 10:3 nssred limit 0 max 0 avpkt 1400 probability 1 set_default\n"},
    {"nssprio_codel_every_child_of_the_default_id_marked_negative_quantum",
     [](ScriptStream *f) { return write_nssprio_codel(f, "change", "eth1", h(0x10, 0), h(0x20, 0), -1, kTwoDefaults.list(), 0); },
     "qdisc change dev eth1 handle 10:0 parent 20:0 nssprio bands 3 accel_mode 0\n"
     "qdisc change dev eth1 handle 3: parent 10:3 nssfq_codel limit 1000 target 15ms interval 100ms flows 1024 quantum -1 set_default\n"
     "qdisc change dev eth1 handle 4: parent 10:4 nssfq_codel limit 1000 target 15ms interval 100ms flows 1024 quantum -1 \n"
     "qdisc change dev eth1 handle 3: parent 10:3 nssfq_codel limit 1000 target 15ms interval 100ms flows 1024 quantum -1 set_default\n"},
    {"nssprio_red_default_without_aqm_marks_nothing",
     [](ScriptStream *f) { return write_nssprio_red(f, "add", "eth1", h(0x10, 0), h(0x20, 0), 1600, kDefaultWithoutAqm.list(), 1); },
     "qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 2 accel_mode 1\n"
     "qdisc add dev eth1 handle 1: parent 10:1 nsspfifo limit 100 accel_mode 1\n"
     "qdisc add dev eth1 handle 2: parent 10:2 nssred limit 1024 max 1024 avpkt 1400 probability 1 \n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AllTreeWriters, TreeLines, ::testing::ValuesIn(kTreeCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct RedCase {
    // In kbit/s; below the cap the limit is 0.64 of it, rounded down.
    uint32_t rate;
    uint32_t expected;
};

// clang-format off
TEST(RedLimit, QuotientRoundedDownAndCapped)
{
    // 400000 kbit/s is the first rate whose quotient reaches the cap; from
    // 2^22 kbit/s up a 32-bit product would wrap to a small limit.
    const RedCase cases[] = {
        {0, 0},           {1, 0},           {1599, 1023},     {1600, 1024},
        {100000, 64000},  {399998, 255998}, {399999, 255999}, {400000, 256000},
        {400001, 256000}, {4194303, 256000}, {4194304, 256000}, {4194305, 256000},
        {5000000, 256000}, {8388608, 256000}, {kMax, 256000},
    };
    // The table straddles each step: 0.64 times 1599 is 1023.36 and gives 1023, while 1600 gives
    // exactly 1024; 399999 gives 255999.36, still just under the cap of 256000.
    for (const RedCase &c : cases)
        EXPECT_EQ(nss_red_limit(c.rate), c.expected) << "rate " << c.rate;
}
// clang-format on

TEST(RedLimit, EveryRateFromTheThresholdUpGetsTheCap)
{
    // The counter is 64 bits wide because a uint32_t could never exceed kMax, and the loop would
    // not end. The step gives 4295 rates, the last of them 4294327002.
    for (uint64_t rate = 400000; rate <= kMax; rate += 999983) {
        ASSERT_EQ(nss_red_limit(static_cast<uint32_t>(rate)), 256000u) << "rate " << rate;
        ASSERT_EQ(ppe_red_value(static_cast<uint32_t>(rate), 256000), 256000u) << "rate " << rate;
        // This cap is already reached at 180000 kbit/s, as 0.64 times 180000 is 115200, so it
        // holds over the whole range too.
        ASSERT_EQ(ppe_red_value(static_cast<uint32_t>(rate), 115200), 115200u) << "rate " << rate;
    }
}

// clang-format off
TEST(PpeRedValue, CapFirstThenFloor)
{
    struct Case {
        uint32_t rate;
        // Upper bound on the quotient, applied before the floor of 64000, so a cap under 64000
        // makes every rate come out as 64000.
        uint32_t cap;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 256000, 64000},        {99999, 256000, 64000},     {100000, 256000, 64000},
        {100003, 256000, 64001},   {200000, 256000, 128000},   {200000, 115200, 115200},
        {179999, 115200, 115199},  {180000, 115200, 115200},   {399999, 256000, 255999},
        {400000, 256000, 256000},  {4194304, 256000, 256000},  {kMax, 115200, 115200},
        // The floor wins over a cap below it.
        {0, 10000, 64000},         {200000, 10000, 64000},     {kMax, 10000, 64000},
        {kMax, 0, 64000},
        // Without a cap the quotient of the widest rate still comes out whole.
        {kMax, kMax, 2748779068u},
    };
    // Rate 200000 with cap 10000 shows the order: the quotient 128000 is cut to 10000 and then
    // raised to 64000, where floor first and cap second would give 10000. Rate 100003 has the
    // quotient 64001.92 and lands on 64001, just above the floor.
    for (const Case &c : cases)
        EXPECT_EQ(ppe_red_value(c.rate, c.cap), c.expected) << "rate " << c.rate << " cap " << c.cap;
}
// clang-format on

TEST(TreeWriterFailures, FailedFirstLineIsReported)
{
    // One stream serves all five calls: its constructor has had a flush refused, and that failure
    // stays with the stream.
    unit::FailedStream failed;
    ScriptStream *stream = failed.get();
    EXPECT_LT(write_nssred(stream, "add", "eth1", 0, 0, 1600, 1), 0);
    // The list has two queues, so the failure must also survive the child lines that would follow
    // the header.
    EXPECT_LT(write_nssprio_red(stream, "add", "eth1", 0, 0, 1600, kWorkedExample.list(), 1), 0);
    EXPECT_LT(write_nssprio_codel(stream, "add", "eth1", 0, 0, 1600, kWorkedExample.list(), 0), 0);
    EXPECT_LT(write_ppeprio_fifo(stream, "add", "eth1", 0, 0), 0);
    EXPECT_LT(write_ppeprio_red(stream, "add", "eth1", 0, 0, 1600, 256000), 0);
}

}  // namespace
