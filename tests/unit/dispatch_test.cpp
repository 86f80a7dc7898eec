// SPDX-License-Identifier: MIT
// Platform selection, dispatch order and the records the entry points log.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <climits>

#include <gtest/gtest.h>

#include "jxqos_revisions.h"
#include "platform_select.h"
#include "profile_tables.h"
#include "results.h"
#include "unit_support.h"

namespace {

using namespace jxqos;

// Tests that loop over cases call fake::reset() or reset_library() at the top of the loop, so that
// a probe answer, status, run or record from one case cannot decide the next.
class DispatchTest : public unit::LibraryTest {
protected:
    // Sets only this engine's slot, so several engines can answer yes at once; the order tests
    // depend on that.
    static void answer(fake::Engine engine) { fake::platform.probe_answers[engine] = 1; }
};

// Gives the address inside the table itself, so one pointer comparison proves both that the right
// table was chosen and that the right line type was picked from it. The index is not checked: pass
// a line type below 12.
const PlatformEntry *entry_of(const PlatformTable &table, uint32_t line_type)
{
    return &table.entries[line_type];
}

// Two engines are set to answer yes in each case, yet the revision's table must win and no probe
// may be called. The three kRevisionsC values share one table.
TEST_F(DispatchTest, RevisionGroupsComeBeforeProbes)
{
    struct Case {
        int revision;
        const PlatformTable *table;
    };
    const Case cases[] = {
        {JXQOS_REV_A, &platform_rev_a},    {JXQOS_REV_B, &platform_rev_b},
        {kRevisionsC[0], &platform_rev_c}, {kRevisionsC[1], &platform_rev_c},
        {kRevisionsC[2], &platform_rev_c},
    };
    for (const Case &c : cases) {
        fake::reset();
        fake::platform.revision = c.revision;
        answer(fake::airoha);
        answer(fake::nss);
        EXPECT_EQ(select_platform_entry(4), entry_of(*c.table, 4)) << c.revision;
        EXPECT_TRUE(fake::platform.probes_called.empty()) << c.revision;
    }
}

// The first part checks which table wins and exactly which probes were asked, the second what
// counts as a yes, and the last the fallback when no engine answers.
TEST_F(DispatchTest, ProbesInOrderUntilTheFirstYes)
{
    struct Case {
        fake::Engine engine;
        const PlatformTable *table;
    };
    const Case cases[] = {
        {fake::airoha, &platform_airoha}, {fake::brcm, &platform_brcm},
        {fake::dakota, &platform_dakota}, {fake::grx, &platform_grx},
        {fake::isisc, &platform_isisc},   {fake::nss, &platform_nss},
        {fake::ppe, &platform_ppe},
    };
    for (const Case &c : cases) {
        fake::reset();
        // A revision outside the groups tested above, so the choice falls through to the probes.
        fake::platform.revision = 1;
        answer(c.engine);
        if (c.engine != fake::ppe)
            answer(fake::ppe);  // a later engine that also answers is never asked
        EXPECT_EQ(select_platform_entry(7), entry_of(*c.table, 7));
        // The engine values double as the probe order: for an engine with value 2 the expected
        // list is 0, 1, 2, so a skipped, repeated or extra probe fails the comparison.
        std::vector<fake::Engine> asked;
        for (int e = 0; e <= c.engine; ++e)
            asked.push_back(static_cast<fake::Engine>(e));
        EXPECT_EQ(fake::platform.probes_called, asked);
    }
    // Negative answers and 2 must select the table just as 1 does; a check for "== 1" or "> 0" in
    // the selection would fail here.
    for (int yes : {-1, INT_MIN, 2}) {
        fake::reset();
        fake::platform.probe_answers[fake::dakota] = yes;
        EXPECT_EQ(select_platform_entry(7), entry_of(platform_dakota, 7))
            << "non-zero decides: " << yes;
    }
    fake::reset();
    // With seven refusals every probe is asked once before the generic table is taken.
    fake::platform.probe_answers = {0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(select_platform_entry(11), entry_of(platform_generic, 11));
    EXPECT_EQ(fake::platform.probes_called.size(), 7u);
}

// The same line type gives the generic entry and then dakota's once that engine answers, so a
// result cached from the first call would fail. The two revision reads are one for each selection.
TEST_F(DispatchTest, SelectionIsMadeAfreshAtEveryCall)
{
    EXPECT_EQ(select_platform_entry(2), entry_of(platform_generic, 2));
    answer(fake::dakota);
    EXPECT_EQ(select_platform_entry(2), entry_of(platform_dakota, 2));
    EXPECT_EQ(fake::platform.revision_reads, 2);
}

// Eleven is the last valid line type. For 12 the revision is still read, but the null result comes
// back before any engine is probed.
TEST_F(DispatchTest, LineTypeAboveElevenHasNoEntry)
{
    EXPECT_EQ(select_platform_entry(12), nullptr);
    EXPECT_EQ(fake::platform.revision_reads, 1) << "the revision is read first, always";
    EXPECT_TRUE(fake::platform.probes_called.empty());
}

TEST_F(DispatchTest, LineTypeIsCheckedBeforeVariants)
{
    EXPECT_EQ(jxqos_setup(12, 1, 1, "eth0", "hw0", "ifb0", 1, 0, 1, 0), kNoEntry);
    EXPECT_EQ(jxqos_change(UINT32_MAX, 1, 1, "eth0", "hw0", "ifb0", 1, 0, 1, 0), kNoEntry);
    // Both the line type and the egress variant are out of range here, and the line type's error
    // is the one returned.
    EXPECT_EQ(jxqos_flush(13, 7, 1, "eth0", "hw0", "ifb0"), kNoEntry);
    EXPECT_EQ(jxqos_setup(2, 4, 1, "eth0", "hw0", "ifb0", 1, 0, 1, 0), kBadVariant);
    EXPECT_EQ(jxqos_flush(2, 1, UINT32_MAX, "eth0", "hw0", "ifb0"), kBadVariant);
    // Only the two kBadVariant calls get as far as choosing a platform, at seven probes each,
    // which makes 14; the three kNoEntry calls add none.
    EXPECT_EQ(fake::platform.probes_called.size(), 7u * 2) << "the platform was chosen for -14";
    EXPECT_TRUE(fake::platform.runs.empty());
    // A refused argument is reported by the return value alone. A failing device step is the
    // reverse: the export returns 0 and the failure shows up in the log.
    EXPECT_TRUE(fake::platform.log.empty());
}

TEST_F(DispatchTest, LineTypesWithoutSetsCallNothing)
{
    const int revisions[] = {0, JXQOS_REV_A, JXQOS_REV_B, kRevisionsC[0]};
    // Engine -1 means that no engine answers.
    for (int engine = -1; engine < fake::kEngineCount; ++engine) {
        for (int revision : revisions) {
            // A revision group decides before any probe, so pairing one with an engine would only
            // repeat a case. That leaves four revisions without an engine, then each engine with
            // revision 0.
            if (engine >= 0 && revision != 0)
                continue;
            fake::reset();
            fake::platform.revision = revision;
            if (engine >= 0)
                answer(static_cast<fake::Engine>(engine));
            for (uint32_t line_type : {0u, 1u, 8u, 9u}) {
                EXPECT_EQ(jxqos_setup(line_type, 3, 3, "eth0", "hw0", "ifb0", 1, 0, 1, 0), 0);
                EXPECT_EQ(jxqos_flush(line_type, 1, 1, "eth0", "hw0", "ifb0"), 0);
            }
            EXPECT_TRUE(fake::platform.runs.empty()) << engine << " " << revision;
        }
    }
    fake::reset();
    EXPECT_EQ(jxqos_setup(10, 1, 1, "eth0", "hw0", "ifb0", 1, 0, 1, 0), 0);
    EXPECT_EQ(jxqos_setup(11, 1, 1, "eth0", "hw0", "ifb0", 1, 0, 1, 0), 0);
    EXPECT_TRUE(fake::platform.runs.empty()) << "generic shapes nothing on 10 and 11";
}

// The road of one setup: cake on both software devices, nothing on hardware.
TEST_F(DispatchTest, SetupChangeFlushInFixedOrder)
{
    // The null hardware name leaves just the two software devices. Egress variant 1 and ingress
    // variant 2 differ on purpose, so swapped sides would show in the script texts.
    EXPECT_EQ(jxqos_setup(5, 1, 2, "eth0", nullptr, "ifb0", 10000, 18, 50000, 8), 0);
    // One device is finished, cake first and then its tafilter, before the next one starts.
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{
                                    "tc -batch /var/tc-eth0.setup",
                                    "tc -batch /var/tc-eth0-tafilter.setup",
                                    "tc -batch /var/tc-ifb0.setup",
                                    "tc -batch /var/tc-ifb0-tafilter.setup",
                                }));
    // The whole text is compared, double spaces included, so a change of spacing in the script
    // builder fails here too.
    EXPECT_EQ(fake::platform.runs[0].script,
              "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 10000kbit plimoserv8 "
              "raw overhead 18 atm flows  no-ack-filter tzo-ack-clfy\n");
    EXPECT_EQ(fake::platform.runs[2].script,
              "qdisc add dev ifb0 handle 10:0 parent ffff:ffff cake bandwidth 50000kbit plimoserv8 "
              " overhead 8 atm dual-dsthost ingress no-ack-filter tzo-ack-clfy\n");

    fake::reset();
    // A change runs one script per device and leaves the tafilter alone, hence two commands where
    // setup had four.
    EXPECT_EQ(jxqos_change(5, 1, 2, "eth0", nullptr, "ifb0", 20000, 18, 60000, 8), 0);
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc -batch /var/tc-eth0.change",
                                                          "tc -batch /var/tc-ifb0.change"}));
    EXPECT_NE(fake::platform.runs[0].script.find("bandwidth 20000kbit"), std::string::npos);
    EXPECT_NE(fake::platform.runs[1].script.find("bandwidth 60000kbit"), std::string::npos);

    // clang-format off
    fake::reset();
    EXPECT_EQ(jxqos_flush(5, 1, 2, "eth0", nullptr, "ifb0"), 0);
    // Three deletions per device, egress first. Tests that list flush statuses count on this
    // order: the fourth status belongs to ifb0's root.
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{
                              "tc qdisc del dev eth0 root", "tc qdisc del dev eth0 ingress",
                              "tc qdisc del dev eth0 clsact", "tc qdisc del dev ifb0 root",
                              "tc qdisc del dev ifb0 ingress", "tc qdisc del dev ifb0 clsact",
                          }));
    EXPECT_TRUE(fake::platform.log.empty());
}
// clang-format on

TEST_F(DispatchTest, NullDevicesAndEmptyVariantsAreSkipped)
{
    // Egress variant 0 skips eth0 and hw0 although both are named; only the ingress side runs.
    EXPECT_EQ(jxqos_setup(2, 0, 2, "eth0", "hw0", "ifb0", 1, 0, 1, 0), 0);
    EXPECT_EQ(fake::commands(),
              (std::vector<std::string>{"tc -batch /var/tc-ifb0.setup",
                                        "tc -batch /var/tc-ifb0-tafilter.setup"}));
    fake::reset();
    // The reverse case: the variants are set but the software devices are null, and the generic
    // platform runs nothing for hw0.
    EXPECT_EQ(jxqos_setup(2, 1, 1, nullptr, "hw0", nullptr, 1, 0, 1, 0), 0);
    EXPECT_TRUE(fake::platform.runs.empty());
}

TEST_F(DispatchTest, NoopHardwareSlotSucceedsSilently)
{
    answer(fake::airoha);
    EXPECT_EQ(jxqos_setup(2, 1, 0, nullptr, "hw0", nullptr, 1, 0, 1, 0), 0);
    EXPECT_EQ(jxqos_change(2, 3, 0, nullptr, "hw0", nullptr, 1, 0, 1, 0), 0);
    EXPECT_EQ(jxqos_flush(2, 1, 0, nullptr, "hw0", nullptr), 0);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_TRUE(fake::platform.log.empty());
}

TEST_F(DispatchTest, FailureIsLoggedAndTheOtherCallsStillRun)
{
    // A directory at the script's path makes opening it for writing fail even for root, whom file
    // permissions would not stop. No tc runs for eth0, so the first status below goes to ifb0's
    // cake.
    ASSERT_EQ(mkdir("/var/tc-eth0.setup", 0755), 0);
    fake::platform.statuses = {0, 256};  // ifb0's cake accepted, its tafilter rejected
    EXPECT_EQ(jxqos_setup(2, 1, 1, "eth0", nullptr, "ifb0", 1000, 0, 2000, 0), 0);
    EXPECT_EQ(fake::commands(),
              (std::vector<std::string>{"tc -batch /var/tc-ifb0.setup",
                                        "tc -batch /var/tc-ifb0-tafilter.setup"}));
    ASSERT_EQ(fake::platform.log.size(), 2u);
    const fake::LogRecord &first = fake::platform.log[0];
    EXPECT_EQ(first.level, 0);
    EXPECT_EQ(first.file, "jxqos.cpp");
    EXPECT_EQ(first.func, "jxqos_setup");
    EXPECT_EQ(first.line, 100);  // as the log has always shown it
    EXPECT_EQ(first.format, "%s: sw egress on (%s) failed: (%d)");
    EXPECT_EQ(first.message, "jxqos_setup: sw egress on (eth0) failed: (-19)");
    EXPECT_EQ(fake::platform.log[1].format, "%s: sw ingress on (%s) failed: (%d)");
    // Setup logs the wait status as it came, so exit code 1 appears as 256.
    EXPECT_EQ(fake::platform.log[1].message, "jxqos_setup: sw ingress on (ifb0) failed: (256)");
}

TEST_F(DispatchTest, EachExportLogsUnderItsOwnName)
{
    fake::platform.statuses = {256};
    EXPECT_EQ(jxqos_change(2, 1, 0, "eth0", nullptr, nullptr, 1, 0, 1, 0), 0);
    // The fourth deletion, ifb0's root, exits with 3. Flush logs the decoded exit code, 3, while
    // change above logs the raw 256.
    fake::platform.statuses = {0, 0, 0, 3 << 8, 0, 0};
    EXPECT_EQ(jxqos_flush(2, 1, 1, "eth0", nullptr, "ifb0"), 0);
    ASSERT_EQ(fake::platform.log.size(), 2u);
    EXPECT_EQ(fake::platform.log[0].func, "jxqos_change");
    EXPECT_EQ(fake::platform.log[0].message, "jxqos_change: sw egress on (eth0) failed: (256)");
    EXPECT_EQ(fake::platform.log[1].func, "jxqos_flush");
    EXPECT_EQ(fake::platform.log[1].message, "jxqos_flush: sw ingress on (ifb0) failed: (3)");
}

// The space in the name gets it refused before any command is run. The caller still sees 0, and
// -22 appears only in the record.
TEST_F(DispatchTest, BadDeviceNameIsLoggedLikeAnyFailure)
{
    EXPECT_EQ(jxqos_setup(2, 1, 0, "eth0 root", nullptr, nullptr, 1, 0, 1, 0), 0);
    EXPECT_TRUE(fake::platform.runs.empty());
    ASSERT_EQ(fake::platform.log.size(), 1u);
    EXPECT_EQ(fake::platform.log[0].message, "jxqos_setup: sw egress on (eth0 root) failed: (-22)");
}

// A record says "tc could not be started" only for the operation whose tc
// did not start and whose result comes from that start: not after a tc that
// ran (however the operation then failed), not for a flush whose earlier
// deletion failed first, and not for the calls after one that did not start.
TEST_F(DispatchTest, ARecordNamesATcThatCouldNotStartOnlyWhereItDecides)
{
    // Neither lambda captures anything, so both convert to the plain function pointer held in
    // Case.
    const auto setup = [] { return jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1, 0, 1, 0); };
    const auto flush = [] { return jxqos_flush(5, 1, 0, "eth0", nullptr, nullptr); };
    const std::string failed = "jxqos_setup: sw egress on (eth0) failed: ";
    struct Case {
        const char *name;
        std::vector<int> statuses;
        bool tafilter_blocked;  // a non-empty directory at the tafilter script's path
        int (*call)();
        std::string record;
    };
    // A status of -1 stands for a tc that did not start. Setup passes that -1 on to the record,
    // while flush reports -22. In the last case the root deletion has already failed with exit
    // code 1, and that first failure is the one kept.
    const Case cases[] = {
        {"setup's tc did not start",
         {-1},
         false,
         setup,
         "jxqos_setup: tc could not be started on (eth0): (-1)"},
        {"setup's tc ran, its tafilter could not be opened", {0}, true, setup, failed + "(-19)"},
        {"flush: no deletion started",
         {-1, -1, -1},
         false,
         flush,
         "jxqos_flush: tc could not be started on (eth0): (-22)"},
        {"flush: root deleted, ingress not started",
         {0, -1, 0},
         false,
         flush,
         "jxqos_flush: tc could not be started on (eth0): (-22)"},
        {"flush: root failed first, ingress not started",
         {1 << 8, -1, 0},
         false,
         flush,
         "jxqos_flush: sw egress on (eth0) failed: (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        if (c.tafilter_blocked) {
            ASSERT_EQ(mkdir("/var/tc-eth0-tafilter.setup", 0755), 0);
            ASSERT_EQ(mkdir("/var/tc-eth0-tafilter.setup/entry", 0755), 0);
        }
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(c.call(), 0);
        // Comparing the whole list also proves that one failed operation leaves exactly one
        // record.
        EXPECT_EQ(fake::log_messages(), std::vector<std::string>{c.record});

        // What comes next is its own failure, named as ever.
        fake::reset();
        EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0 root", nullptr, nullptr, 1, 0, 1, 0), 0);
        EXPECT_EQ(fake::log_messages(),
                  std::vector<std::string>{"jxqos_setup: sw egress on (eth0 root) failed: (-22)"});
    }
}

// Every step runs under its own device's lock and no other: the ingress
// device's scripts never under the egress device's lock. A failure is logged
// with no lock held, so a logger that blocks, or forks and keeps its child,
// holds up no other caller.
TEST_F(DispatchTest, EachDevicesStepUnderItsOwnLockAndTheLoggerUnderNone)
{
    // These statuses fail eth0's cake and ifb0's tafilter; the flush below then fails on ifb0's
    // root. That gives the three records expected at the end.
    fake::platform.statuses = {256, 0, 0, 256};
    EXPECT_EQ(jxqos_setup(5, 1, 2, "eth0", nullptr, "ifb0", 10000, 18, 50000, 8), 0);
    fake::platform.statuses = {0, 0, 0, 256};
    EXPECT_EQ(jxqos_flush(5, 1, 2, "eth0", nullptr, "ifb0"), 0);
    // Four setup runs and six deletions: a failed cake does not keep its tafilter from running,
    // and a failed deletion does not stop the ones after it.
    ASSERT_EQ(fake::platform.runs.size(), 10u);
    for (const fake::Run &run : fake::platform.runs) {
        const std::string dev = run.cmdline.find("eth0") != std::string::npos ? "eth0" : "ifb0";
        // The whole list of held locks is compared, so a second lock held during a run fails as
        // surely as a missing one.
        EXPECT_EQ(run.held, std::vector<std::string>{"tc-" + dev + ".lock"}) << run.cmdline;
    }
    ASSERT_EQ(fake::platform.log.size(), 3u);
    for (const fake::LogRecord &record : fake::platform.log)
        EXPECT_TRUE(record.held.empty()) << record.message;
}

TEST_F(DispatchTest, TcQueueMajorIsSixteen)
{
    EXPECT_EQ(jxqos_tcqueuemajor_get(), 16);
    // The value does not depend on the platform, so asking for it must not trigger a selection.
    EXPECT_EQ(fake::platform.revision_reads, 0);
}

}  // namespace
