// SPDX-License-Identifier: MIT
// Token-bucket shapers: tbf, grx_tbf, isisc_tbf and the size-table tbf, with
// their children, and the sets that put them in the hardware slots.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos_revisions.h"
#include "profiles/token_bucket.h"
#include "results.h"
#include "tc_handle.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;

// Runs the token-bucket shaper operations against the fake platform and compares the tc batch
// scripts and command lines they produce with literal text. One table drives the operations
// directly, both at a normal rate and at rate 0, where its change rows are used again. A second
// table goes through the exported setup, change and flush calls, to show which platform leads to
// which shaper. The tests share the fake's recorded runs and the library's WAN queue list.
// fake::reset clears the recorded runs but keeps the WAN list, so queues may be added before it,
// and a test that needs another list has to empty it itself.
class TokenBucketTest : public unit::LibraryTest {
protected:
    // Only the number of entries matters to the scripts checked here: three queues give "prio
    // bands 3", and the other arguments show up nowhere in the expected text. A failed ASSERT
    // returns from this helper only, so the calling test carries on with the failure already
    // recorded.
    static void three_wan_queues()
    {
        ASSERT_EQ(jxqos_wanqueues_add(1, 1, 10, 1, 1), 0);
        ASSERT_EQ(jxqos_wanqueues_add(2, 2, 20, 0, 0), 0);
        ASSERT_EQ(jxqos_wanqueues_add(3, 3, 70, 1, 0), 0);
    }
};

// The operations share one signature: device, rate in kbit/s, overhead. std::function lets the
// table hold template instantiations, plain functions and the adapting lambdas side by side. The
// kind is used both as the suffix of the script path and to pick out the change rows in the rate 0
// test.
struct OpCase {
    const char *name;
    std::function<int(const char *, uint32_t, int32_t)> op;
    const char *kind;  // "setup" or "change"
    const char *script;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OpCase. Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }

// clang-format off
// Each operation at 10000 kbit/s with overhead -4 on device dev0, with three
// WAN queues: the script it runs, byte for byte.
const std::vector<OpCase> kOpCases = {
    {"hw_tbf_setup", tbf_shaper_setup<kHwTbf>, "setup",
     "qdisc add dev dev0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu 1600 mpu 64 rate 10000kbit\n"},
    {"hw_tbf_change", tbf_shaper_change<kHwTbf>, "change",
     "qdisc change dev dev0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu 1600 mpu 64 rate 10000kbit\n"},
    {"hw_tbf_prio_wide_setup", tbf_shaper_setup<kTbfPrioWide>, "setup",
     "qdisc add dev dev0 handle 2:1 parent ffff:ffff tbf latency 50ms burst 10000 mtu 1600 mpu 64 rate 10000kbit\n"
     "qdisc add dev dev0 handle 10:0 parent 2:1 prio bands 3 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n"},
    {"hw_tbf_prio_wide_change", tbf_shaper_change<kTbfPrioWide>, "change",
     "qdisc change dev dev0 handle 2:1 parent ffff:ffff tbf latency 50ms burst 10000 mtu 1600 mpu 64 rate 10000kbit\n"},
    {"hw_tbf_prio_narrow_setup", tbf_shaper_setup<kTbfPrioNarrow>, "setup",
     "qdisc add dev dev0 handle 2:2 parent ffff:ffff tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit\n"
     "qdisc add dev dev0 handle 10:0 parent 2:2 prio bands 3 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n"},
    {"hw_tbf_prio_narrow_change", tbf_shaper_change<kTbfPrioNarrow>, "change",
     "qdisc change dev dev0 handle 2:2 parent ffff:ffff tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit\n"},
    {"hw_grx_prio_setup", grx_shaper_setup<kGrxPrio>, "setup",
     "qdisc add dev dev0 handle 2:0 parent ffff:ffff grx_tbf limit 62500 burst 3200 overhead 4294967292 rate 10000kbit\n"
     "qdisc add dev dev0 handle 10:0 parent 2:0 grx_prio priomap 7 1 2 3 4 5 6 7 8 8 8 8 8 8 8 8\n"},
    {"hw_grx_prio_change", grx_shaper_change<kGrxPrio>, "change",
     "qdisc change dev dev0 handle 2:0 parent ffff:ffff grx_tbf limit 62500 burst 3200 overhead 4294967292 rate 10000kbit\n"},
    {"hw_grx_tbf_setup", grx_shaper_setup<kGrxTbf>, "setup",
     "qdisc add dev dev0 handle 2:0 parent ffff:ffff grx_tbf limit 62500 burst 4800 overhead 4294967292 rate 10000kbit\n"},
    {"hw_grx_tbf_change", grx_shaper_change<kGrxTbf>, "change",
     "qdisc change dev dev0 handle 2:0 parent ffff:ffff grx_tbf limit 62500 burst 4800 overhead 4294967292 rate 10000kbit\n"},
    {"hw_isisc_tbf_setup", hw_isisc_tbf_setup, "setup",
     "qdisc add dev dev0 handle 2:0 parent ffff:ffff isisc_tbf burst 12800 rate 10000kbit\n"},
    {"hw_isisc_tbf_change", hw_isisc_tbf_change, "change",
     "qdisc change dev dev0 handle 2:0 parent ffff:ffff isisc_tbf burst 12800 rate 10000kbit\n"},
    {"tbf_stab_setup", tbf_stab_setup, "setup",
     "qdisc add dev dev0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead -4 tsize 100 mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit\n"
     "qdisc add dev dev0 handle 10:0 parent 2:0 fq_codel\n"},
    {"tbf_stab_change", tbf_stab_change, "change",
     "qdisc change dev dev0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead -4 tsize 100 mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit\n"},
    // The building blocks take whatever handles, burst, mpu and map they are given.
    {"tbf_prio_setup", [](const char *d, uint32_t r, int32_t) {
         // Handles are written in hexadecimal, so major 0x20 comes out as "20:0". The band count
         // is the 5 passed here, although three WAN queues are on the list when the row runs: this
         // block does not consult the list. The overhead parameter goes unused because the tbf
         // line has no field for it.
         return tbf_prio_setup(QosHandles{.main = tc_handle(0x20, 0), .inner = tc_handle(0x30, 0)}, d, r, 1500, 90, "1 0", 5); },
     "setup",
     "qdisc add dev dev0 handle 20:0 parent ffff:ffff tbf latency 50ms burst 1500 mtu 1600 mpu 90 rate 10000kbit\n"
     "qdisc add dev dev0 handle 30:0 parent 20:0 prio bands 5 priomap 1 0\n"},
    {"tbf_change", [](const char *d, uint32_t r, int32_t) {
         // The inner handle stays at its default, since a change writes the main shaper line and
         // no child line.
         return tbf_change(QosHandles{.main = tc_handle(0x20, 0)}, d, r, 1500, 90); },
     "change",
     "qdisc change dev dev0 handle 20:0 parent ffff:ffff tbf latency 50ms burst 1500 mtu 1600 mpu 90 rate 10000kbit\n"},
    {"grx_tbf_change", [](const char *d, uint32_t r, int32_t o) {
         // The overhead of -4 is printed as an unsigned 32-bit number, 2^32 - 4 = 4294967292. The
         // limit comes from the rate: 10000 / 8 = 1250, times 50 = 62500.
         return grx_tbf_change(QosHandles{.main = tc_handle(0x20, 0)}, d, r, 1500, o); },
     "change",
     "qdisc change dev dev0 handle 20:0 parent ffff:ffff grx_tbf limit 62500 burst 1500 overhead 4294967292 rate 10000kbit\n"},
};
// clang-format on

class TokenBucketOps : public TokenBucketTest, public ::testing::WithParamInterface<OpCase> {};

// The script is compared twice: as the fake captured it when tc ran, and as the file left on disk
// afterwards. The second check also fixes that an operation does not delete its script after
// running it.
TEST_P(TokenBucketOps, WritesAndRunsItsScript)
{
    const OpCase &c = GetParam();
    three_wan_queues();
    const std::string path = std::string("/var/tc-dev0.") + c.kind;
    EXPECT_EQ(c.op("dev0", 10000, -4), 0);
    const auto runs = fake::batch_runs();
    // Fatal on purpose, because the lines below index the first run.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch " + path);
    EXPECT_EQ(runs[0].script, c.script);
    EXPECT_EQ(testsupport::file_text(path), c.script);
}

// Covers three ways to fail: tc itself, a bad device name and a script that cannot be written.
TEST_P(TokenBucketOps, FailuresAreReturned)
{
    const OpCase &c = GetParam();
    // 256 is the wait status of a command that exited with 1. The operations hand it back
    // undecoded, unlike teardown, which turns the same status into 1.
    fake::platform.statuses = {256};
    EXPECT_EQ(c.op("dev0", 10000, 0), 256);

    // Drops the run recorded above, so that the final check for no runs speaks for the two calls
    // below alone.
    fake::reset();
    EXPECT_EQ(c.op("dev 0", 10000, 0), kInvalid);
    // A directory in the place of the script makes opening it for writing fail, whatever the
    // permissions. Rows of the same kind use the same path, and mkdir fails on an existing one, so
    // each instance needs a /var without the leftovers of another.
    ASSERT_EQ(mkdir((std::string("/var/tc-dev1.") + c.kind).c_str(), 0755), 0);
    EXPECT_EQ(c.op("dev1", 10000, 0), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
}

// The row's name becomes part of the test name, so names in kOpCases must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllOperations, TokenBucketOps, ::testing::ValuesIn(kOpCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Rate 0: the shaper writers refuse their line; a setup with a child still
// writes the child, and every script is still run.
TEST_F(TokenBucketTest, RefusedShaperLineLeavesTheChild)
{
    // clang-format off
    const std::vector<OpCase> cases = {
        {"hw_tbf_setup", tbf_shaper_setup<kHwTbf>, "setup", ""},
        {"hw_tbf_prio_wide_setup", tbf_shaper_setup<kTbfPrioWide>, "setup",
          "qdisc add dev dev0 handle 10:0 parent 2:1 prio bands 0 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n"},
        {"hw_tbf_prio_narrow_setup", tbf_shaper_setup<kTbfPrioNarrow>, "setup",
          "qdisc add dev dev0 handle 10:0 parent 2:2 prio bands 0 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n"},
        {"hw_grx_prio_setup", grx_shaper_setup<kGrxPrio>, "setup",
          "qdisc add dev dev0 handle 10:0 parent 2:0 grx_prio priomap 7 1 2 3 4 5 6 7 8 8 8 8 8 8 8 8\n"},
        {"hw_grx_tbf_setup", grx_shaper_setup<kGrxTbf>, "setup", ""},
        {"hw_isisc_tbf_setup", hw_isisc_tbf_setup, "setup", ""},
        {"tbf_stab_setup", tbf_stab_setup, "setup", "qdisc add dev dev0 handle 10:0 parent 2:0 fq_codel\n"},
    };
    // clang-format on
    for (const OpCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        // The result is that of the tc run, not of the refused line, so it is 0 even when the
        // script ends up empty. No WAN queue was added in this test, which is why the prio
        // children above say "bands 0".
        EXPECT_EQ(c.op("dev0", 0, 0), 0);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].script, c.script);
    }
    // Every change is the shaper line alone, so it runs an empty script.
    for (const OpCase &c : kOpCases) {
        // The setup rows are left out because some of them still write a child line, which the
        // table above covers. The change rows taken here include the two building blocks with
        // their own handles.
        if (std::string(c.kind) != "change")
            continue;
        SCOPED_TRACE(c.name);
        fake::reset();
        EXPECT_EQ(c.op("dev0", 0, 0), 0);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].script, "");
    }
}

// The value is the isisc burst in one test and the grx limit in the other, in both cases as the
// decimal number expected in the script.
struct ComputedCase {
    uint32_t rate;
    uint32_t value;
};

// isisc burst = rate x 1024 / 800, taken in 64 bits and saturated: the
// product passes 32 bits from 4194304 kbit/s on, the quotient only above
// 3355443199 kbit/s.
TEST_F(TokenBucketTest, IsiscBurstFromTheRate)
{
    // Fractions are cut off: 8 x 1024 / 800 = 10.24 gives 10. At 4194304 the product is exactly
    // 2^32, which 32-bit arithmetic would wrap to 0 instead of giving 5368709. At 3355443200 the
    // quotient is exactly 2^32, one more than fits, so it becomes 4294967295.
    const std::vector<ComputedCase> cases = {
        {1, 1},
        {8, 10},
        {800, 1024},
        {4194303, 5368707},
        {4194304, 5368709},
        {5000000, 6400000},
        {3355443199u, 4294967294},
        {3355443200u, 4294967295},
        {4294967295u, 4294967295},
    };
    for (const ComputedCase &c : cases) {
        SCOPED_TRACE(c.rate);
        for (auto op : {hw_isisc_tbf_setup, hw_isisc_tbf_change}) {
            fake::reset();
            EXPECT_EQ(op("dev0", c.rate, 0), 0);
            // at() throws when nothing ran, which fails the test instead of reading past the end
            // of an empty vector.
            const std::string script = fake::batch_runs().at(0).script;
            // The words on both sides of the number make it match whole: a burst of 10 cannot pass
            // for 102. The same search fits the add and the change line, which differ only before
            // this part.
            EXPECT_NE(script.find(" isisc_tbf burst " + std::to_string(c.value) + " rate " +
                                  std::to_string(c.rate) + "kbit\n"),
                      std::string::npos)
                << script;
        }
    }
}

// grx limit = (rate / 8) x 50, divided first; saturated where the product
// passes 32 bits (above 687194767 kbit/s). A limit of 0 is still written.
TEST_F(TokenBucketTest, GrxLimitFromTheRate)
{
    // Rate 15 shows the order of the steps: 15 / 8 = 1, times 50 = 50, while multiplying first
    // would give 93. At 687194767 the division gives 85899345 and the product 4294967250 still
    // fits. One more kbit/s gives 85899346 and 4294967300, which is over the 32-bit limit.
    const std::vector<ComputedCase> cases = {
        {7, 0},
        {8, 50},
        {15, 50},
        {80, 500},
        {687194767, 4294967250},
        {687194768, 4294967295},
        {4294967295u, 4294967295},
    };
    for (const ComputedCase &c : cases) {
        SCOPED_TRACE(c.rate);
        // The four instantiations have the same function type, so one list can hold them. The
        // grx_prio setup writes a second line for its child, but the search needs only the shaper
        // line.
        for (auto op : {grx_shaper_setup<kGrxPrio>, grx_shaper_change<kGrxPrio>,
                        grx_shaper_setup<kGrxTbf>, grx_shaper_change<kGrxTbf>}) {
            fake::reset();
            EXPECT_EQ(op("dev0", c.rate, 0), 0);
            const std::string script = fake::batch_runs().at(0).script;
            EXPECT_NE(script.find(" grx_tbf limit " + std::to_string(c.value) + " burst "),
                      std::string::npos)
                << script;
        }
    }
}

// The band count is the length of the WAN list at each setup call.
TEST_F(TokenBucketTest, BandCountFollowsTheWanList)
{
    for (uint32_t count : {0u, 1u, 4u}) {
        SCOPED_TRACE(count);
        // Empties the list left by the previous count, so that the loop below starts from nothing
        // and the list ends up exactly count long. With count 0 it stays empty and the script must
        // say "bands 0".
        jxqos_wanqueues_flush();
        for (uint32_t id = 1; id <= count; ++id)
            ASSERT_EQ(jxqos_wanqueues_add(id, id, 10, 0, id == 1), 0);
        // The reset inside this loop comes after the queues were added and leaves them in place.
        // Both setups therefore see the same list.
        for (auto op : {tbf_shaper_setup<kTbfPrioWide>, tbf_shaper_setup<kTbfPrioNarrow>}) {
            fake::reset();
            EXPECT_EQ(op("dev0", 1000, 0), 0);
            EXPECT_NE(fake::batch_runs().at(0).script.find(" prio bands " + std::to_string(count) +
                                                           " priomap "),
                      std::string::npos);
        }
    }
}

// How the sets reach the operations through the exports: which platform,
// line type and device carry which shaper.
struct SetCase {
    // Used only as trace text, so it may contain spaces, unlike the names in kOpCases.
    const char *set;
    int revision;  // 0: none of the revision groups
    // A row names either a revision or an engine, and this is empty for the revision rows. The
    // choice decides the shaper: line type 10 with variant 1 gives the size-table tbf on nss,
    // grx_tbf on grx and isisc_tbf on isisc.
    std::optional<fake::Engine> engine;
    uint32_t line_type;
    uint32_t variant;
    // The scripts of a row must name this device too, as they are compared in full. The setup
    // script is taken at 8000 kbit/s and the change script at 9000, so rate-dependent fields move
    // with it: the isisc burst goes from 10240 to 11520.
    const char *shaper_dev;  // hw0 for the hardware slots, eth0 for the software one
    bool cake_on_egress;     // variants 1 and 3 also put cake on eth0
    const char *setup_script;
    const char *change_script;
};

// clang-format off
const std::vector<SetCase> kSetCases = {
    {"egress_tbf", 0, fake::dakota, 2, 1, "hw0", true,
     "qdisc add dev hw0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu 1600 mpu 64 rate 8000kbit\n",
     "qdisc change dev hw0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu 1600 mpu 64 rate 9000kbit\n"},
    {"egress_tbf_prio_narrow", JXQOS_REV_A, std::nullopt, 2, 3, "hw0", true,
     "qdisc add dev hw0 handle 2:2 parent ffff:ffff tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 8000kbit\n"
     "qdisc add dev hw0 handle 10:0 parent 2:2 prio bands 3 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n",
     "qdisc change dev hw0 handle 2:2 parent ffff:ffff tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 9000kbit\n"},
    {"egress_tbf_prio_wide", JXQOS_REV_A, std::nullopt, 3, 1, "hw0", true,
     "qdisc add dev hw0 handle 2:1 parent ffff:ffff tbf latency 50ms burst 10000 mtu 1600 mpu 64 rate 8000kbit\n"
     "qdisc add dev hw0 handle 10:0 parent 2:1 prio bands 3 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n",
     "qdisc change dev hw0 handle 2:1 parent ffff:ffff tbf latency 50ms burst 10000 mtu 1600 mpu 64 rate 9000kbit\n"},
    {"egress_tbf_stab on rev_a", JXQOS_REV_A, std::nullopt, 10, 1, "eth0", false,
     "qdisc add dev eth0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead 18 tsize 100 mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 8000kbit\n"
     "qdisc add dev eth0 handle 10:0 parent 2:0 fq_codel\n",
     "qdisc change dev eth0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead 18 tsize 100 mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 9000kbit\n"},
    {"egress_tbf_stab on nss", 0, fake::nss, 10, 1, "eth0", false,
     "qdisc add dev eth0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead 18 tsize 100 mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 8000kbit\n"
     "qdisc add dev eth0 handle 10:0 parent 2:0 fq_codel\n",
     "qdisc change dev eth0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead 18 tsize 100 mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 9000kbit\n"},
    {"egress_grx_prio", 0, fake::grx, 6, 3, "hw0", true,
     "qdisc add dev hw0 handle 2:0 parent ffff:ffff grx_tbf limit 50000 burst 3200 overhead 18 rate 8000kbit\n"
     "qdisc add dev hw0 handle 10:0 parent 2:0 grx_prio priomap 7 1 2 3 4 5 6 7 8 8 8 8 8 8 8 8\n",
     "qdisc change dev hw0 handle 2:0 parent ffff:ffff grx_tbf limit 56250 burst 3200 overhead 18 rate 9000kbit\n"},
    {"egress_grx_tbf", 0, fake::grx, 10, 1, "hw0", false,
     "qdisc add dev hw0 handle 2:0 parent ffff:ffff grx_tbf limit 50000 burst 4800 overhead 18 rate 8000kbit\n",
     "qdisc change dev hw0 handle 2:0 parent ffff:ffff grx_tbf limit 56250 burst 4800 overhead 18 rate 9000kbit\n"},
    {"egress_isisc_tbf", 0, fake::isisc, 10, 1, "hw0", false,
     "qdisc add dev hw0 handle 2:0 parent ffff:ffff isisc_tbf burst 10240 rate 8000kbit\n",
     "qdisc change dev hw0 handle 2:0 parent ffff:ffff isisc_tbf burst 11520 rate 9000kbit\n"},
};
// clang-format on

std::vector<std::string> teardown_commands(const char *dev)
{
    // The order matters to the comparisons: root, then ingress, then clsact, as teardown issues
    // them.
    const std::string d(dev);
    return {"tc qdisc del dev " + d + " root", "tc qdisc del dev " + d + " ingress",
            "tc qdisc del dev " + d + " clsact"};
}

// Takes the command lines of all recorded runs in the order they happened, so an unexpected extra
// command or a swapped order fails the comparison.
std::vector<std::string> cmdlines()
{
    std::vector<std::string> out;
    for (const fake::Run &run : fake::platform.runs)
        out.push_back(run.cmdline);
    return out;
}

// Each row goes through setup, change and flush in that order. Flush has to come last, because it
// is expected to remove the script files the first two calls left behind.
TEST_F(TokenBucketTest, SetsThroughTheExports)
{
    for (const SetCase &c : kSetCases) {
        SCOPED_TRACE(c.set);
        // Starts the row without the queues of the row before, so that the prio rows see three
        // bands.
        reset_library();
        three_wan_queues();
        const std::string dev(c.shaper_dev);
        const bool on_hw = dev == "hw0";
        // Applied again after each fake::reset, so that setup, change and flush all see the same
        // platform and pick the same set. The probe answer is written only when the row has an
        // engine, since an empty optional must not be dereferenced.
        auto program = [&] {
            fake::platform.revision = c.revision;
            if (c.engine)
                fake::platform.probe_answers[*c.engine] = 1;
        };

        program();
        // The 8000 and the 18 are the rate and overhead seen in the expected scripts. Both eth0
        // and hw0 are passed in every row, so the comparison of command lines also shows that the
        // device not used by a set is left alone.
        EXPECT_EQ(jxqos_setup(c.line_type, c.variant, 0, "eth0", "hw0", "ifb0", 8000, 18, 20000, 0),
                  0);
        std::vector<std::string> expected;
        // Cake on eth0 is set up before the hardware shaper and takes two scripts. The shaper's
        // own script is therefore the last run, which the check through back() relies on.
        if (c.cake_on_egress)
            expected = {"tc -batch /var/tc-eth0.setup", "tc -batch /var/tc-eth0-tafilter.setup"};
        expected.push_back("tc -batch /var/tc-" + dev + ".setup");
        EXPECT_EQ(cmdlines(), expected);
        EXPECT_EQ(fake::platform.runs.back().script, c.setup_script);
        EXPECT_TRUE(fake::platform.log.empty());

        fake::reset();
        program();
        EXPECT_EQ(
            jxqos_change(c.line_type, c.variant, 0, "eth0", "hw0", "ifb0", 9000, 18, 20000, 0), 0);
        expected.clear();
        // A change touches only the cake script of eth0 and does not run the tafilter script
        // again.
        if (c.cake_on_egress)
            expected.push_back("tc -batch /var/tc-eth0.change");
        expected.push_back("tc -batch /var/tc-" + dev + ".change");
        EXPECT_EQ(cmdlines(), expected);
        EXPECT_EQ(fake::platform.runs.back().script, c.change_script);

        fake::reset();
        program();
        EXPECT_EQ(jxqos_flush(c.line_type, c.variant, 0, "eth0", "hw0", "ifb0"), 0);
        expected.clear();
        // eth0 is torn down when it carries cake or the software shaper. That gives six deletions
        // for a row with cake and hw0, eth0 first, and three for a row that uses a single device.
        if (c.cake_on_egress || !on_hw)
            expected = teardown_commands("eth0");
        if (on_hw) {
            const auto hw = teardown_commands("hw0");
            expected.insert(expected.end(), hw.begin(), hw.end());
        }
        EXPECT_EQ(cmdlines(), expected);
        EXPECT_FALSE(file_exists("/var/tc-" + dev + ".setup"));
        EXPECT_FALSE(file_exists("/var/tc-" + dev + ".change"));
        EXPECT_TRUE(fake::platform.log.empty());
    }
}

// The sets that fill only variant 1 leave variant 3 empty: nothing runs.
TEST_F(TokenBucketTest, SingleVariantSetsIgnoreVariant3)
{
    for (const SetCase &c : kSetCases) {
        // Rows with cake on eth0 belong to the sets that also fill variant 3. What is left are the
        // four rows of line type 10.
        if (c.cake_on_egress)
            continue;
        SCOPED_TRACE(c.set);
        fake::reset();
        fake::platform.revision = c.revision;
        if (c.engine)
            fake::platform.probe_answers[*c.engine] = 1;
        // An empty variant counts as success, not as an error. The fake is not reset between setup
        // and flush, so the check for no runs covers both calls.
        EXPECT_EQ(jxqos_setup(c.line_type, 3, 0, "eth0", "hw0", "ifb0", 8000, 18, 0, 0), 0);
        EXPECT_EQ(jxqos_flush(c.line_type, 3, 0, "eth0", "hw0", "ifb0"), 0);
        EXPECT_TRUE(fake::platform.runs.empty());
    }
}

}  // namespace
