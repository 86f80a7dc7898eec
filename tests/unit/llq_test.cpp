// SPDX-License-Identifier: MIT
// The llq priority tree: one class per WAN queue, an fq_codel leaf where
// the queue asks for AQM.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles/llq.h"
#include "results.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;

// The tests fill the library's WAN queue list, call llq_setup or the exports on top of it, and
// compare the tc script the fake platform recorded with the expected text, byte for byte. Queue
// list and fake platform are separate shared state: a test that sets up more than once has to
// clear the recorded runs, and the list as well when the queues change.
class LlqTest : public unit::LibraryTest {};

// The root line for eth0 when no queue was added as the default.
constexpr const char *kRoot0 =
    "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 0\n";

// The arguments of jxqos_wanqueues_add show up in the script as id, prio, weight, fq_codel leaf
// (1) or none (0), and default (1) or not (0).
TEST_F(LlqTest, WorkedExample)
{
    ASSERT_EQ(jxqos_wanqueues_add(1, 1, 10, 1, 0), 0);
    ASSERT_EQ(jxqos_wanqueues_add(2, 2, 90, 0, 1), 0);
    // Rate 0 and overhead -40 are accepted, and neither number appears in the script: the tree
    // depends only on the device and the queue list.
    EXPECT_EQ(llq_setup("DEV", 0, -40), 0);
    const auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-DEV.setup");
    EXPECT_EQ(runs[0].script,
              "qdisc add dev DEV handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 2\n"
              "class add dev DEV parent 10:0 classid 10:1 llq prio 1 weight 10\n"
              "qdisc add dev DEV handle 101:0 parent 10:1 fq_codel\n"
              "class add dev DEV parent 10:0 classid 10:2 llq prio 2 weight 90\n");
    // The file stays for teardown.
    EXPECT_EQ(testsupport::file_text("/var/tc-DEV.setup"), runs[0].script);
}

// The leaf major is 0x100 plus the id. Id 10 gives 0x10a, and 0xfeff gives 0xffff, the largest
// that fits; 0xff10 gives 0x10010, of which 10 is left.
struct IdCase {
    // May exceed 16 bits: 0x1000a prints whole as default 65546, while its class minor is a.
    uint32_t id;
    const char *script;
};

// Default ids print in decimal, class minors and leaf majors in hexadecimal;
// a class minor keeps 16 bits, a leaf handle what of (id << 16) fits 32 bits.
TEST_F(LlqTest, QueueIdBecomesClassMinorAndLeafMajor)
{
    // clang-format off
    const std::vector<IdCase> cases = {
        {10, "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 10\n"
             "class add dev eth0 parent 10:0 classid 10:a llq prio 3 weight 7\n"
             "qdisc add dev eth0 handle 10a:0 parent 10:a fq_codel\n"},
        {16, "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 16\n"
             "class add dev eth0 parent 10:0 classid 10:10 llq prio 3 weight 7\n"
             "qdisc add dev eth0 handle 110:0 parent 10:10 fq_codel\n"},
        {0x1000a, "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 65546\n"
                  "class add dev eth0 parent 10:0 classid 10:a llq prio 3 weight 7\n"
                  "qdisc add dev eth0 handle 10a:0 parent 10:a fq_codel\n"},
        {0xfeff, "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 65279\n"
                 "class add dev eth0 parent 10:0 classid 10:feff llq prio 3 weight 7\n"
                 "qdisc add dev eth0 handle ffff:0 parent 10:feff fq_codel\n"},
        // The leaf handle is a sum: 100:0 plus 100:0 carries into 200:0.
        {0x100, "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 256\n"
                "class add dev eth0 parent 10:0 classid 10:100 llq prio 3 weight 7\n"
                "qdisc add dev eth0 handle 200:0 parent 10:100 fq_codel\n"},
        {0xff10, "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 65296\n"
                 "class add dev eth0 parent 10:0 classid 10:ff10 llq prio 3 weight 7\n"
                 "qdisc add dev eth0 handle 10:0 parent 10:ff10 fq_codel\n"},
    };
    // clang-format on
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.id);
        fake::reset();
        // fake::reset does not touch the library's queue list; without this flush the script would
        // also carry the classes of the earlier cases.
        jxqos_wanqueues_flush();
        ASSERT_EQ(jxqos_wanqueues_add(c.id, 3, 7, 1, 1), 0);
        EXPECT_EQ(llq_setup("eth0", 1000, 0), 0);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].script, c.script);
    }
}

TEST_F(LlqTest, EmptyListStillRunsTheRootLine)
{
    // Added as the default, so the expected "default 0" shows that a flush forgets the default
    // along with the queue.
    ASSERT_EQ(jxqos_wanqueues_add(4, 1, 1, 1, 1), 0);
    jxqos_wanqueues_flush();
    EXPECT_EQ(llq_setup("eth0", 5000, 18), 0);
    ASSERT_EQ(fake::batch_runs().size(), 1u);
    EXPECT_EQ(fake::batch_runs()[0].script, kRoot0);
}

// Duplicates are not merged, and without a named default a queue with id 0
// does not make itself the default: the line says 0 either way.
TEST_F(LlqTest, ListIsWrittenAsItStands)
{
    // Classes come out in the order they were added, so 10:3 appears twice, each time with its own
    // prio and weight.
    ASSERT_EQ(jxqos_wanqueues_add(3, 1, 20, 0, 0), 0);
    ASSERT_EQ(jxqos_wanqueues_add(0, 2, 30, 0, 0), 0);
    ASSERT_EQ(jxqos_wanqueues_add(3, 4, 50, 0, 0), 0);
    EXPECT_EQ(llq_setup("eth0", 0, 0), 0);
    EXPECT_EQ(fake::batch_runs().at(0).script,
              std::string(kRoot0) +
                  "class add dev eth0 parent 10:0 classid 10:3 llq prio 1 weight 20\n"
                  "class add dev eth0 parent 10:0 classid 10:0 llq prio 2 weight 30\n"
                  "class add dev eth0 parent 10:0 classid 10:3 llq prio 4 weight 50\n");
}

TEST_F(LlqTest, FailuresAreReturned)
{
    // The runner's status is handed back unchanged: 256 in, 256 out.
    fake::platform.statuses = {256};
    EXPECT_EQ(llq_setup("eth0", 0, 0), 256);

    // Drops the run recorded above, so the empty list below speaks for the refused name alone.
    fake::reset();
    EXPECT_EQ(llq_setup("eth0/../x", 0, 0), kInvalid);
    EXPECT_TRUE(fake::platform.runs.empty());

    // A directory at the script path cannot be opened for writing, even by root. It needs another
    // device, since the first setup left its script file at eth0's path.
    ASSERT_EQ(mkdir("/var/tc-eth1.setup", 0755), 0);
    EXPECT_EQ(llq_setup("eth1", 0, 0), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
}

// Platform generic, line type 2: egress variant 2 is the llq tree.
TEST_F(LlqTest, ThroughTheExports)
{
    ASSERT_EQ(jxqos_wanqueues_add(1, 1, 10, 1, 1), 0);
    // Ingress variant 0 adds no script of its own, so the egress tree is the single run.
    EXPECT_EQ(jxqos_setup(2, 2, 0, "eth0", "hw0", "ifb0", 1000, 0, 2000, 0), 0);
    auto runs = fake::batch_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cmdline, "tc -batch /var/tc-eth0.setup");
    EXPECT_EQ(runs[0].script,
              "qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 1\n"
              "class add dev eth0 parent 10:0 classid 10:1 llq prio 1 weight 10\n"
              "qdisc add dev eth0 handle 101:0 parent 10:1 fq_codel\n");

    fake::reset();
    // The rate goes from 1000 to 3000, yet the change succeeds without running tc, as the tree
    // holds no rate.
    EXPECT_EQ(jxqos_change(2, 2, 0, "eth0", "hw0", "ifb0", 3000, 0, 2000, 0), 0);
    EXPECT_TRUE(fake::platform.runs.empty());

    EXPECT_EQ(jxqos_flush(2, 2, 0, "eth0", "hw0", "ifb0"), 0);
    const std::vector<std::string> deletes = {"tc qdisc del dev eth0 root",
                                              "tc qdisc del dev eth0 ingress",
                                              "tc qdisc del dev eth0 clsact"};
    // Must stop the test on a mismatch, because the loop indexes runs by the size of deletes.
    ASSERT_EQ(fake::platform.runs.size(), deletes.size());
    for (std::size_t i = 0; i < deletes.size(); ++i)
        EXPECT_EQ(fake::platform.runs[i].cmdline, deletes[i]);
    // The script outlives setup and change; the flush is what removes it.
    EXPECT_FALSE(file_exists("/var/tc-eth0.setup"));
    EXPECT_TRUE(fake::platform.log.empty());
}

}  // namespace
