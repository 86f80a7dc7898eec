// SPDX-License-Identifier: MIT
#include "calls.h"

#include "jxqos/jxqos.h"

namespace jxqosctl {
namespace {

// Turns parsed command options into calls on the jxqos library. Queues and guest prefixes reach
// the library only through load_call_state, since call_export passes none of them, so it has to
// run first when the export should use them. Strings that were not given are passed as null.
const char *or_null(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

uint8_t flag(bool value) { return value ? 1 : 0; }

}  // namespace

void load_call_state(const CallOptions &c,
                     const std::function<void(QueueListName, const QueueSpec &, int)> &added)
{
    // added runs right after each library call with its result, and a failed add does not stop the
    // rest.
    for (const QueueSpec &q : c.wan_queues)
        added(QueueListName::wan, q,
              jxqos_wanqueues_add(q.id, q.prio, q.weight, flag(q.aqm), flag(q.is_default)));
    for (const QueueSpec &q : c.ingress_queues)
        added(QueueListName::ingress, q,
              jxqos_ingqueues_add(q.id, q.prio, q.weight, flag(q.aqm), flag(q.is_default)));
    // With one family given, the other goes as null; with neither, the library's guest state is
    // left alone.
    if (c.guest_v4 || c.guest_v6)
        jxqos_set_guestnet_info(or_null(c.guest_v4), or_null(c.guest_v6));
}

int call_export(Export exported, const CallOptions &c)
{
    switch (exported) {
    case Export::setup:
        return jxqos_setup(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                           or_null(c.hw_dev), or_null(c.ingress_dev), c.egress_rate,
                           c.egress_overhead, c.ingress_rate, c.ingress_overhead);
    case Export::change:
        return jxqos_change(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                            or_null(c.hw_dev), or_null(c.ingress_dev), c.egress_rate,
                            c.egress_overhead, c.ingress_rate, c.ingress_overhead);
    case Export::flush:
        return jxqos_flush(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                           or_null(c.hw_dev), or_null(c.ingress_dev));
    }
    // Reached only for a value outside the three cases, with no library call made.
    return 0;
}

}  // namespace jxqosctl
