/* SPDX-License-Identifier: MIT */
// The WAN and ingress queue lists, kept for the life of the process.
#ifndef JXQOS_JXQOS_QUEUE_H
#define JXQOS_JXQOS_QUEUE_H

#include <cstdint>

namespace jxqos {

struct QueueEntry {
    QueueEntry *next;
    uint32_t id;
    uint32_t prio;
    uint32_t weight;
    uint8_t aqm;
};

// Singly linked in the order of adding; no count, no tail, no index.
struct QueueList {
    uint32_t default_id;
    QueueEntry *head;
};

extern QueueList wan_queue_list;
extern QueueList ingress_queue_list;

// 0, kNoMemory when no entry could be allocated, kInvalid without a list.
int queue_list_add(QueueList *list, uint32_t id, uint32_t prio, uint32_t weight, uint8_t aqm,
                   uint8_t is_default);
void queue_list_flush(QueueList *list);

// The weight of the default ingress queue (the last entry with the default id)
// when it lies in 1..100: stored in share, returns 1. Otherwise returns 0 and
// leaves share untouched.
int default_queue_share(uint32_t &share);

}  // namespace jxqos

#endif
