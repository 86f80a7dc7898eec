// SPDX-License-Identifier: MIT
// Entry points: platform selection, dispatch to the profile operations, logging.
#include "jxqos/jxqos.h"

#include <array>

#include "device_lock.h"
#include "hulenv/hulenv.h"
#include "jxconf/jxconf.h"
#include "jxqos_revisions.h"
#include "platform_select.h"
#include "profile_tables.h"
#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"
#include "tzocsock/tzocsock.h"

namespace jxqos {
namespace {

// Turns each setup, change or flush export into up to four profile operations. The export hands
// dispatch its slot pair and one Side per direction; dispatch finds the platform entry for the
// line type, checks both variants, then runs egress before ingress and, within each, the software
// slot before the hardware slot. Results of the operations go to the log through call_and_log and
// do not reach the caller, so a failed step does not stop the ones after it.
struct RevisionGroup {
    int revision;
    const PlatformTable *table;
};

// Groups A, B and C (three revisions) of the build; checked before any probe.
constexpr std::array<RevisionGroup, 5> kRevisionGroups{{
    {JXQOS_REV_A, &platform_rev_a},
    {JXQOS_REV_B, &platform_rev_b},
    {kRevisionsC[0], &platform_rev_c},
    {kRevisionsC[1], &platform_rev_c},
    {kRevisionsC[2], &platform_rev_c},
}};

struct EngineProbe {
    int (*supported)();
    const PlatformTable *table;
};

// Asked in this order; the first that answers non-zero decides.
constexpr std::array<EngineProbe, 7> kEngineProbes{{
    {jxconf_airoha_qos_supported, &platform_airoha},
    {jxconf_brcm_qos_supported, &platform_brcm},
    {jxconf_dakota_qos_supported, &platform_dakota},
    {jxconf_grx_qos_supported, &platform_grx},
    {jxconf_isisc_qos_supported, &platform_isisc},
    {jxconf_nss_qos_supported, &platform_nss},
    {jxconf_ppe_qos_supported, &platform_ppe},
}};

// Returns a reference into one of the constant tables, so the caller may keep pointers to its
// entries without owning anything. There is always a result: a device that matches no revision and
// no probe gets the generic table.
const PlatformTable &platform_table(int revision)
{
    // A match returns before any probe runs, so a listed revision keeps its group's table even if
    // a probe would also have answered yes.
    for (const RevisionGroup &group : kRevisionGroups) {
        if (group.revision == revision)
            return *group.table;
    }
    for (const EngineProbe &probe : kEngineProbes) {
        if (probe.supported() != 0)
            return *probe.table;
    }
    return platform_generic;
}

// The caller's values for one direction.
struct Side {
    const char *sw_dev;
    uint32_t rate;
    int32_t overhead;
};

// The two overloads let call_and_log serve both operation types: the type of the slot picks one at
// compile time, and the flush overload drops the rate and overhead.
int invoke(SetupOp op, const char *dev, const Side &side)
{
    return op(dev, side.rate, side.overhead);
}
int invoke(FlushOp op, const char *dev, const Side &) { return op(dev); }

// The slot pair an export reads: setup_sw/setup_hw, change_sw/change_hw or
// flush_sw/flush_hw.
template <typename Op>
struct SlotPair {
    // Pointers to members, so an export names its slots once and dispatch applies them with .* to
    // whichever variant the caller chose.
    Op ProfileOps::*sw;
    Op ProfileOps::*hw;
};

// All four take (export name, device, result).
constexpr const char *kSwEgressFailed = "%s: sw egress on (%s) failed: (%d)";
constexpr const char *kHwEgressFailed = "%s: hw egress on (%s) failed: (%d)";
constexpr const char *kSwIngressFailed = "%s: sw ingress on (%s) failed: (%d)";
constexpr const char *kHwIngressFailed = "%s: hw ingress on (%s) failed: (%d)";

// In place of those when the operation failed because no tc could be
// started (no tc, none executable, no process left under the caller's
// limits): tc never ran, so nothing it was to do is done. The result is the
// one the other records would show.
constexpr const char *kTcNotStarted = "%s: tc could not be started on (%s): (%d)";

// The line a failure record carries: the one it has always shown in the log,
// wherever the call stands in this file.
constexpr int kFailureRecordLine = 100;

void log_failure(const char *export_name, const char *dev, int result, const char *failure_format)
{
    // A logger that blocks, or forks and keeps its child, holds no lock.
    release_device_lock();
    // An operation ends at a step that never reached tc: a negative result
    // after a tc that could not start is that start's. Every operation whose
    // tc could not start fails (a setup or change with the runner's result,
    // a teardown with -22 or an earlier deletion's), so each such start is
    // logged here, and forgotten once it is.
    const char *format = result < 0 && tc_not_started ? kTcNotStarted : failure_format;
    tc_not_started = false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    clogger__err(0, __FILE_NAME__, export_name, kFailureRecordLine, format, export_name, dev,
                 result);
#pragma GCC diagnostic pop
}

template <typename Op>
void call_and_log(const char *export_name, Op op, const char *dev, const Side &side,
                  const char *failure_format)
{
    if (dev == nullptr || op == nullptr)
        return;
    const int result = invoke(op, dev, side);
    if (result != 0)
        log_failure(export_name, dev, result, failure_format);
}

template <typename Op>
int dispatch(const char *export_name, SlotPair<Op> slots, uint32_t line_type,
             uint32_t egress_variant, uint32_t ingress_variant, const char *hw_dev,
             const Side &egress, const Side &ingress)
{
    const PlatformEntry *entry = select_platform_entry(line_type);
    if (entry == nullptr)
        return kNoEntry;
    if (egress_variant >= kVariantCount || ingress_variant >= kVariantCount)
        return kBadVariant;

    const ProfileSet *const egress_set = entry->egress_set;
    const ProfileSet *const ingress_ops = ingress_set(*entry, line_type);
    const CallLocks locks;
    if (egress_set != nullptr) {
        const ProfileOps &ops = egress_set->variants[egress_variant];
        call_and_log(export_name, ops.*slots.sw, egress.sw_dev, egress, kSwEgressFailed);
        call_and_log(export_name, ops.*slots.hw, hw_dev, egress, kHwEgressFailed);
    }
    if (ingress_ops != nullptr) {
        const ProfileOps &ops = ingress_ops->variants[ingress_variant];
        call_and_log(export_name, ops.*slots.sw, ingress.sw_dev, ingress, kSwIngressFailed);
        call_and_log(export_name, ops.*slots.hw, hw_dev, ingress, kHwIngressFailed);
    }
    return 0;
}

constexpr SlotPair<SetupOp> kSetupSlots{&ProfileOps::setup_sw, &ProfileOps::setup_hw};
constexpr SlotPair<SetupOp> kChangeSlots{&ProfileOps::change_sw, &ProfileOps::change_hw};
constexpr SlotPair<FlushOp> kFlushSlots{&ProfileOps::flush_sw, &ProfileOps::flush_hw};

// jxqos_tcqueuemajor_get: the major of the inner handle, under which the WAN
// queues appear with their id as minor number.
constexpr int kTcQueueMajor = static_cast<int>(tc_major(default_handles.inner));

}  // namespace

// The entry belongs to a constant table and must not be freed.
const PlatformEntry *select_platform_entry(uint32_t line_type)
{
    const int revision = hulenv_hwrevision();
    if (line_type >= kLineTypeCount)
        return nullptr;
    return &platform_table(revision).entries[line_type];
}

}  // namespace jxqos

using namespace jxqos;

extern "C" {

int jxqos_setup(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant,
                const char *egress_dev, const char *hw_dev, const char *ingress_dev,
                uint32_t egress_rate, int32_t egress_overhead, uint32_t ingress_rate,
                int32_t ingress_overhead)
{
    return dispatch("jxqos_setup", kSetupSlots, line_type, egress_variant, ingress_variant, hw_dev,
                    Side{egress_dev, egress_rate, egress_overhead},
                    Side{ingress_dev, ingress_rate, ingress_overhead});
}

int jxqos_change(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant,
                 const char *egress_dev, const char *hw_dev, const char *ingress_dev,
                 uint32_t egress_rate, int32_t egress_overhead, uint32_t ingress_rate,
                 int32_t ingress_overhead)
{
    return dispatch("jxqos_change", kChangeSlots, line_type, egress_variant, ingress_variant,
                    hw_dev, Side{egress_dev, egress_rate, egress_overhead},
                    Side{ingress_dev, ingress_rate, ingress_overhead});
}

// A flush operation takes only the device, so the zero rates and overheads just fill the Side and
// are not read.
int jxqos_flush(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant,
                const char *egress_dev, const char *hw_dev, const char *ingress_dev)
{
    return dispatch("jxqos_flush", kFlushSlots, line_type, egress_variant, ingress_variant, hw_dev,
                    Side{egress_dev, 0, 0}, Side{ingress_dev, 0, 0});
}

int jxqos_tcqueuemajor_get(void) { return kTcQueueMajor; }
}
