// SPDX-License-Identifier: MIT
#include "profiles/dscp_marking.h"

#include <array>

#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {
namespace {

// The DSCP of each packet priority 1 to 8 (entry p - 1).
constexpr std::array<uint32_t, kPacketPriorities> kPriorityDscp{48, 48, 48, 32, 32, 32, 0, 8};

}  // namespace

// The line carries no handle or parent because tc fixes both for a clsact.
int write_clsact(ScriptStream *script, const char *cmd, const char *dev)
{
    return print_result(script_printf(script, kClsactLine, cmd, dev));
}

int write_dscp_filter_v4(ScriptStream *script, const char *cmd, const char *dev, uint32_t parent,
                         uint16_t priority)
{
    // The check has to come before the table lookup: priority 0 would make p - 1 wrap around, and
    // 9 would read past the eight entries.
    if (!valid_priority(priority))
        return kInvalid;
    const unsigned p = priority;
    // The DSCP sits above the two ECN bits of the DS field, hence the shift by 2: priority 1 maps
    // to 48, written as 0xc0, and the retain mask 0xfc leaves ECN alone.
    return print_result(script_printf(script, kDscpFilterV4Line, cmd, dev, tc_major(parent),
                                      tc_minor(parent), p, kPriorityMask, p,
                                      kPriorityDscp[p - 1] << 2, kDscpRetainV4));
}

int write_dscp_filter_v6(ScriptStream *script, const char *cmd, const char *dev, uint32_t parent,
                         uint16_t priority)
{
    if (!valid_priority(priority))
        return kInvalid;
    const unsigned p = priority;
    // Prio p + 8 puts these filters at 9 to 16, clear of the IPv4 ones at 1 to 8, since tc takes
    // one protocol per prio on a hook. In the first 16 bits of an IPv6 header the DSCP starts at
    // bit 6, so 48 becomes 0xc00.
    return print_result(script_printf(script, kDscpFilterV6Line, cmd, dev, tc_major(parent),
                                      tc_minor(parent), p + 8, kPriorityMask, p,
                                      kPriorityDscp[p - 1] << 6, kDscpRetainV6));
}

namespace {

[[gnu::noinline]] int clsact_setup(const char *dev)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    keep_going(write_clsact(script.stream(), "add", dev));
    return script.run();
}

[[gnu::noinline]] int dscp_filter_setup(const char *dev)
{
    Script script;
    if (int rc = script.open(ScriptKind::dscp_filter, dev); rc != 0)
        return rc;
    for (uint16_t priority = 1; priority <= kPacketPriorities; ++priority) {
        keep_going(write_dscp_filter_v4(script.stream(), "add", dev, default_handles.egress_hook,
                                        priority));
        keep_going(write_dscp_filter_v6(script.stream(), "add", dev, default_handles.egress_hook,
                                        priority));
    }
    return script.run();
}

}  // namespace

int dscp_marking_setup(const char *dev, uint32_t, int32_t)
{
    // A clsact that tc refused may already exist: the filters still go in.
    return then_run(clsact_setup(dev), [dev] { return dscp_filter_setup(dev); });
}

}  // namespace jxqos
