// SPDX-License-Identifier: MIT
#include "profiles/llq.h"

#include "jxqos_queue.h"
#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {

// Installs an llq qdisc at the device root with a class for each WAN queue, plus an fq_codel leaf
// for queues that have aqm set. The setup walks the queue list once and puts everything into a
// single script, writing the qdisc before its classes and a class before its leaf, because tc
// needs a parent to exist first. A line that fails to print does not stop the walk.
int write_llq(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
              uint32_t parent, uint32_t default_id)
{
    return print_result(script_printf(script, kLlqLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      default_id));
}

int write_llq_class(ScriptStream *script, const char *cmd, const char *dev, uint32_t parent,
                    uint32_t classid, uint32_t prio, uint32_t weight)
{
    // Parent comes before classid in this line, the reverse of the htb class line.
    return print_result(script_printf(script, kLlqClassLine, cmd, dev, tc_major(parent),
                                      tc_minor(parent), tc_major(classid), tc_minor(classid), prio,
                                      weight));
}

[[gnu::noinline]] int llq_setup(const char *dev, uint32_t, int32_t)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    ScriptStream *out = script.stream();
    const QosHandles &h = default_handles;
    keep_going(write_llq(out, "add", dev, h.inner, kRootParent, wan_queue_list.default_id));
    for (const QueueEntry *q = wan_queue_list.head; q != nullptr; q = q->next) {
        // The queue id is the class minor: ids above 0xffff keep their low
        // 16 bits, and the leaf handle keeps what of (id << 16) fits 32 bits.
        const uint32_t classid = tc_handle(tc_major(h.inner), q->id);
        keep_going(write_llq_class(out, "add", dev, h.inner, classid, q->prio, q->weight));
        if (q->aqm != 0)
            keep_going(write_fq_codel(out, "add", dev, h.leaf_base + (q->id << 16), classid));
    }
    return script.run();
}

}  // namespace jxqos
