// SPDX-License-Identifier: MIT
#include "jxqos_queue.h"

#include <cstdint>

#include "jxqos/jxqos.h"
#include "results.h"
#include "tzocsock/tzocsock.h"

namespace jxqos {

// Keeps two process-wide lists, one of WAN queues and one of ingress queues, which the exports
// fill and empty. Adding appends at the tail, so readers meet the entries in the caller's order,
// and flushing frees them and clears the default id. default_queue_share reads only the ingress
// list.
QueueList wan_queue_list{};
QueueList ingress_queue_list{};
namespace {
// Written into a released entry's link so that a use after release stands out.
constexpr uintptr_t kReleasedMarker = 0xBADC0DEDu;
}  // namespace

int queue_list_add(QueueList *list, uint32_t id, uint32_t prio, uint32_t weight, uint8_t aqm,
                   uint8_t is_default)
{
    if (list == nullptr)
        return kInvalid;
    auto *entry =
        static_cast<QueueEntry *>(slab_dcalloc(1, sizeof(QueueEntry), __FILE_NAME__, __LINE__));
    // Returning here leaves the list and its default id as they were.
    if (entry == nullptr)
        return kNoMemory;
    entry->aqm = aqm;
    entry->next = nullptr;
    entry->id = id;
    entry->prio = prio;
    entry->weight = weight;
    // The latest entry flagged as default wins; an unflagged one leaves the earlier choice alone.
    if (is_default != 0)
        list->default_id = id;

    // Walking the links rather than the entries lets an empty list, where link stays at head, need
    // no case of its own.
    QueueEntry **link = &list->head;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = entry;
    return 0;
}

void queue_list_flush(QueueList *list)
{
    if (list == nullptr)
        return;
    while (list->head != nullptr) {
        QueueEntry *entry = list->head;
        // The head must move on before the entry's link is overwritten and its memory freed.
        list->head = entry->next;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a marker address, never dereferenced
        entry->next = reinterpret_cast<QueueEntry *>(kReleasedMarker);
        slab_cbcontext_free(entry, __FILE_NAME__, __LINE__);
    }
    list->default_id = 0;
    list->head = nullptr;
}

int default_queue_share(uint32_t &share)
{
    // Starting at 0 makes an empty list or a missing default fail the range check below. The loop
    // does not stop at a match: default entries weighing 30 and then 50 give 50, while 30 and then
    // 150 give no share.
    uint32_t candidate = 0;
    for (const QueueEntry *entry = ingress_queue_list.head; entry != nullptr; entry = entry->next) {
        if (entry->id == ingress_queue_list.default_id)
            candidate = entry->weight;
    }
    if (candidate < 1 || candidate > 100)
        return 0;
    share = candidate;
    return 1;
}

}  // namespace jxqos

using namespace jxqos;

extern "C" {

int jxqos_wanqueues_add(uint32_t id, uint32_t prio, uint32_t weight, uint8_t aqm,
                        uint8_t is_default)
{
    return queue_list_add(&wan_queue_list, id, prio, weight, aqm, is_default);
}

int jxqos_ingqueues_add(uint32_t id, uint32_t prio, uint32_t weight, uint8_t aqm,
                        uint8_t is_default)
{
    return queue_list_add(&ingress_queue_list, id, prio, weight, aqm, is_default);
}

void jxqos_wanqueues_flush(void) { queue_list_flush(&wan_queue_list); }

void jxqos_ingqueues_flush(void) { queue_list_flush(&ingress_queue_list); }
}
