// SPDX-License-Identifier: MIT
#include <cstdio>

#include "calls.h"
#include "commands/commands.h"
#include "logger.h"
#include "result_text.h"

namespace jxqosctl {

// Calls the library for real: the queues, the guest prefixes, the export.
int run_call(const Invocation &inv)
{
    bool add_failed = false;
    // The callback returns nothing, so a failed add cannot hold back the export: it leaves one
    // line on stderr and sets add_failed, which counts again in the exit code.
    load_call_state(inv.call, [&](QueueListName list, const QueueSpec &q, int result) {
        if (result == 0)
            return;
        add_failed = true;
        const char *name =
            list == QueueListName::wan ? "jxqos_wanqueues_add" : "jxqos_ingqueues_add";
        std::fprintf(stderr, "jxqosctl: %s(%u, %u, %u, %d, %d) returned %s\n", name, q.id, q.prio,
                     q.weight, q.aqm ? 1 : 0, q.is_default ? 1 : 0, result_text(result).c_str());
    });
    const int result = call_export(inv.exported, inv.call);
    const int records = logged_records();
    const std::string returned = returned_text(result, inv.exported == Export::flush);
    if (records == 0)
        std::printf("%s returned %s, nothing logged\n", export_name(inv.exported),
                    returned.c_str());
    else
        std::printf("%s returned %s, %d record%s logged\n", export_name(inv.exported),
                    returned.c_str(), records, records == 1 ? "" : "s");
    // A result of 0 is not enough: a logged record or a failed queue add makes the command fail
    // too. An export that returns 0 with one record prints "1 record logged" and exits with
    // kExitFailed.
    return result == 0 && records == 0 && !add_failed ? kExitOk : kExitFailed;
}

}  // namespace jxqosctl
