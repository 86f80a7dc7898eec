// SPDX-License-Identifier: MIT
// The WAN and ingress queue lists and the default ingress share.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos_queue.h"
#include "results.h"
#include "unit_support.h"

namespace {

using namespace jxqos;

// Exercises the two global queue lists, WAN and ingress, through their add and flush calls, and
// the lookup that takes the default share from the ingress list. The tests add entries, then read
// head, next and default_id directly, so that order, duplicates and the default can be checked
// without a getter. The fake platform counts allocations and releases and can make an allocation
// fail. Expected counts and ids start from nothing, so each test needs empty lists and fresh
// counters.
class QueueTest : public unit::LibraryTest {};

std::vector<uint32_t> ids(const QueueList &list)
{
    std::vector<uint32_t> out;
    for (const QueueEntry *e = list.head; e != nullptr; e = e->next)
        out.push_back(e->id);
    return out;
}

TEST_F(QueueTest, KeepsOrderOfAddingAndDuplicates)
{
    // Priority and weight are multiples of the id and only id 3 sets aqm, so swapped arguments
    // show: the third entry must read 30, 300 and 1.
    for (uint32_t id : {1u, 2u, 3u, 2u})
        ASSERT_EQ(jxqos_wanqueues_add(id, id * 10, id * 100, id == 3, 0), 0);
    EXPECT_EQ(ids(wan_queue_list), (std::vector<uint32_t>{1, 2, 3, 2}));
    const QueueEntry *third = wan_queue_list.head->next->next;
    EXPECT_EQ(third->prio, 30u);
    EXPECT_EQ(third->weight, 300u);
    EXPECT_EQ(third->aqm, 1);
    EXPECT_TRUE(ids(ingress_queue_list).empty());
}

TEST_F(QueueTest, LastDefaultNamedWins)
{
    jxqos_ingqueues_add(1, 0, 0, 0, 1);
    jxqos_ingqueues_add(2, 0, 0, 0, 1);
    jxqos_ingqueues_add(3, 0, 0, 0, 0);
    EXPECT_EQ(ingress_queue_list.default_id, 2u);
}

TEST_F(QueueTest, FailedAllocationChangesNothing)
{
    jxqos_wanqueues_add(1, 0, 0, 0, 1);
    fake::platform.fail_allocation_at = 1;
    // The failing add also asks to be the default, so default_id may change only once the
    // allocation has succeeded.
    EXPECT_EQ(jxqos_wanqueues_add(7, 0, 0, 0, 1), kNoMemory);
    EXPECT_EQ(wan_queue_list.default_id, 1u);
    EXPECT_EQ(ids(wan_queue_list), (std::vector<uint32_t>{1}));
}

TEST_F(QueueTest, FlushReleasesEveryEntryOfThatListOnly)
{
    for (uint32_t id : {4u, 5u, 6u})
        jxqos_wanqueues_add(id, 0, 0, 0, 1);
    jxqos_ingqueues_add(9, 0, 0, 0, 1);
    jxqos_wanqueues_flush();
    EXPECT_EQ(fake::platform.releases, 3);
    EXPECT_EQ(wan_queue_list.head, nullptr);
    EXPECT_EQ(wan_queue_list.default_id, 0u);
    EXPECT_EQ(ids(ingress_queue_list), (std::vector<uint32_t>{9}));
    EXPECT_EQ(ingress_queue_list.default_id, 9u);

    // Added without the default flag, so a default_id left over from before the flush would show
    // here.
    jxqos_wanqueues_add(5, 0, 0, 0, 0);
    EXPECT_EQ(wan_queue_list.default_id, 0u) << "a flush forgets the default";
    jxqos_wanqueues_flush();
    jxqos_wanqueues_flush();
    EXPECT_EQ(fake::platform.releases, 4) << "flushing an empty list releases nothing";
}

TEST_F(QueueTest, NoListGiven)
{
    EXPECT_EQ(queue_list_add(nullptr, 1, 1, 1, 0, 0), kInvalid);
    EXPECT_EQ(fake::platform.allocations, 0);
    queue_list_flush(nullptr);
}

struct ShareCase {
    const char *name;
    std::vector<std::vector<uint32_t>> entries;  // id, weight, is_default
    std::optional<uint32_t> share;
};

TEST_F(QueueTest, DefaultIngressShare)
{
    // A share counts from 1 to 100. With two entries of id 2 the later weight, 70, wins; a default
    // of weight 0 gives no share and does not fall back to the earlier default's 50.
    const std::vector<ShareCase> cases = {
        {"empty list", {}, std::nullopt},
        {"last match decides", {{2, 30, 1}, {2, 70, 0}}, 70},
        {"weight 100", {{1, 100, 1}}, 100},
        {"weight 1", {{1, 1, 1}}, 1},
        {"weight 0", {{1, 0, 1}}, std::nullopt},
        {"weight 101", {{1, 101, 1}}, std::nullopt},
        {"no default named and no id 0", {{1, 50, 0}, {3, 40, 0}}, std::nullopt},
        {"default id 0 matches id 0", {{0, 25, 0}, {4, 60, 0}}, 25},
        {"default gone after later default", {{1, 50, 1}, {2, 0, 1}}, std::nullopt},
    };
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The flush also resets default_id to 0, which the cases that name no default depend on.
        jxqos_ingqueues_flush();
        for (const auto &e : c.entries)
            jxqos_ingqueues_add(e[0], 0, e[1], 0, static_cast<uint8_t>(e[2]));
        // A value outside 1 to 100, so a write to share on the not-found path is noticed.
        uint32_t share = 12345;
        const int found = default_queue_share(share);
        EXPECT_EQ(found, c.share.has_value() ? 1 : 0);
        EXPECT_EQ(share, c.share.value_or(12345));
    }
}

TEST_F(QueueTest, ShareReadsTheIngressListOnly)
{
    jxqos_wanqueues_add(1, 0, 50, 0, 1);
    uint32_t share = 0;
    EXPECT_EQ(default_queue_share(share), 0);
}

}  // namespace
