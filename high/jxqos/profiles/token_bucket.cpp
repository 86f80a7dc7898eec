// SPDX-License-Identifier: MIT
#include "profiles/token_bucket.h"

#include <limits>

#include "jxqos_queue.h"
#include "results.h"
#include "tc_script.h"

namespace jxqos {
namespace {

// Turns a device name, a rate in kbit/s and a shape into a short tc batch script, runs it and
// returns the result. Setup operations write an "add" line for a shaper at the root and, for some
// shapes, a second line for a child under it; change operations write a single "change" line. An
// operation opens a Script, has the write functions print into its stream, and ends with run(),
// which closes the file before tc reads it. Handles tie the steps together: a child names its
// shaper as parent, and a change must name the handle used at setup.
constexpr uint32_t kMtu = 1600;
constexpr uint32_t kMpu = 64;
// Used by the tbf lines only; grx_limit multiplies by its own 50, so a new value here leaves the
// grx_tbf limits as they are.
constexpr uint32_t kLatencyMs = 50;
constexpr uint32_t kStabBurst = 4800;

// A plain cast would keep the low 32 bits and turn 4294967296 into 0; clamping gives 4294967295.
constexpr uint32_t saturated(uint64_t value)
{
    constexpr uint64_t max = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value > max ? max : value);
}

// The bytes the rate carries in 50 ms. The product passes 32 bits above
// 687194767 kbit/s and is then held at the largest value a line can carry.
uint32_t grx_limit(uint32_t rate_kbit) { return saturated(uint64_t{rate_kbit / 8} * 50u); }

// The bytes of 10 ms at the rate, counting 1024 bits to the kbit. The product
// passes 32 bits from 4194304 kbit/s on, the quotient only above 3355443199.
uint32_t isisc_burst(uint32_t rate_kbit) { return saturated(scale_down<25>(rate_kbit, 32)); }
// Tests both edges: 3355443199 is the last rate whose burst fits (4294967294), and UINT32_MAX
// gives a quotient beyond 32 bits, which must reach saturated() unwrapped. An ordinary 100000
// kbit/s gives 128000 bytes.
static_assert(scale_down<25>(UINT32_MAX, 32) == uint64_t{UINT32_MAX} * 1024u / 800u &&
                  scale_down<25>(3355443199u, 32) == uint64_t{3355443199u} * 1024u / 800u,
              "1024 / 800 is 32 / 25");

// Gives 0 for an empty list. The count becomes the prio band number at setup, so queues added
// later alter the bands only at the next setup.
uint32_t wan_queue_count()
{
    uint32_t count = 0;
    for (const QueueEntry *q = wan_queue_list.head; q != nullptr; q = q->next)
        ++count;
    return count;
}

}  // namespace

int write_tbf_stab(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                   uint32_t parent, const char *linklayer, int32_t overhead, uint32_t mtu,
                   uint32_t mpu, uint32_t latency_ms, uint32_t burst, uint32_t rate_kbit)
{
    // A null linklayer is refused here because the formatter would print it as "(null)".
    if (linklayer == nullptr || burst == 0 || rate_kbit == 0)
        return kInvalid;
    // mtu and mpu are passed twice because the line names them twice, first for stab and then for
    // tbf.
    return print_result(script_printf(
        script, kTbfStabLine, cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent),
        tc_minor(parent), linklayer, overhead, mtu, mpu, latency_ms, burst, mtu, mpu, rate_kbit));
}

int write_tbf(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
              uint32_t parent, uint32_t mtu, uint32_t mpu, uint32_t latency_ms, uint32_t burst,
              uint32_t rate_kbit)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    // The line wants latency and burst before mtu and mpu, unlike the parameter list. All four are
    // uint32_t, so a swap would still compile.
    return print_result(script_printf(script, kTbfLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      latency_ms, burst, mtu, mpu, rate_kbit));
}

int write_grx_tbf(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                  uint32_t parent, uint32_t limit, uint32_t burst, uint32_t rate_kbit,
                  int32_t overhead)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    // This line prints overhead with %u, which reads an unsigned argument, while the stab line
    // uses %d.
    return print_result(script_printf(script, kGrxTbfLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent), limit,
                                      burst, static_cast<uint32_t>(overhead), rate_kbit));
}

int write_isisc_tbf(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                    uint32_t parent, uint32_t burst, uint32_t rate_kbit)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(script_printf(script, kIsiscTbfLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent), burst,
                                      rate_kbit));
}

// Handles are printed as hexadecimal major:minor, so 0x100000 appears as "10:0".
int write_prio(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
               uint32_t parent, uint32_t bands, const char *priomap)
{
    return print_result(script_printf(script, kPrioLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent), bands,
                                      priomap));
}

int write_grx_prio(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                   uint32_t parent, const char *priomap)
{
    return print_result(script_printf(script, kGrxPrioLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      priomap));
}

namespace {

// Setup and change both come through here, so the limit follows the rate each time. The division
// by 8 comes first and drops the remainder: 1001 kbit/s gives 125 bytes per ms and a limit of
// 6250.
[[nodiscard]] int write_grx_shaper(ScriptStream *out, const char *cmd, const char *dev,
                                   uint32_t rate, uint32_t burst, int32_t overhead, uint32_t handle)
{
    return write_grx_tbf(out, cmd, dev, handle, kRootParent, grx_limit(rate), burst, rate,
                         overhead);
}

// kind picks the script's file name and cmd the verb in the line, so callers must pass a matching
// pair.
[[gnu::noinline]] int isisc_tbf(ScriptKind kind, const char *cmd, const char *dev, uint32_t rate)
{
    Script script;
    if (int rc = script.open(kind, dev); rc != 0)
        return rc;
    // The burst is derived from the rate, so a rate change moves it too; the other shapes keep a
    // fixed burst.
    keep_going(write_isisc_tbf(script.stream(), cmd, dev, default_handles.main, kRootParent,
                               isisc_burst(rate), rate));
    return script.run();
}

[[nodiscard]] int write_stab_shaper(ScriptStream *out, const char *cmd, const char *dev,
                                    uint32_t rate, int32_t overhead)
{
    return write_tbf_stab(out, cmd, dev, default_handles.main, kRootParent, kStabLinklayer,
                          overhead, kMtu, kMpu, kLatencyMs, kStabBurst, rate);
}

}  // namespace

[[gnu::noinline]] int tbf_prio_setup(const QosHandles &handles, const char *dev, uint32_t rate,
                                     uint32_t burst, uint32_t mpu, const char *priomap,
                                     uint32_t bands)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    keep_going(write_tbf(script.stream(), "add", dev, handles.main, kRootParent, kMtu, mpu,
                         kLatencyMs, burst, rate));
    // Must follow the shaper line, since tc works through a batch in order and this child names
    // handles.main as its parent. With kTbfPrioWide the line reads "handle 10:0 parent 2:1".
    keep_going(
        write_prio(script.stream(), "add", dev, handles.inner, handles.main, bands, priomap));
    // After a failed print the stream stays failed: run() then removes the script and returns
    // kIoError without starting tc.
    return script.run();
}

// The line restates the whole shaper, so burst and mpu must be passed again even when only the
// rate changes.
[[gnu::noinline]] int tbf_change(const QosHandles &handles, const char *dev, uint32_t rate,
                                 uint32_t burst, uint32_t mpu)
{
    Script script;
    if (int rc = script.open(ScriptKind::change, dev); rc != 0)
        return rc;
    keep_going(write_tbf(script.stream(), "change", dev, handles.main, kRootParent, kMtu, mpu,
                         kLatencyMs, burst, rate));
    return script.run();
}

[[gnu::noinline]] int grx_tbf_change(const QosHandles &handles, const char *dev, uint32_t rate,
                                     uint32_t burst, int32_t overhead)
{
    Script script;
    if (int rc = script.open(ScriptKind::change, dev); rc != 0)
        return rc;
    keep_going(
        write_grx_shaper(script.stream(), "change", dev, rate, burst, overhead, handles.main));
    return script.run();
}

namespace {

[[gnu::noinline]] int tbf_plain_setup(const TbfShape &shape, const char *dev, uint32_t rate)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    keep_going(write_tbf(script.stream(), "add", dev, shape.handles.main, kRootParent, kMtu, kMpu,
                         kLatencyMs, shape.burst, rate));
    return script.run();
}

}  // namespace

int tbf_shape_setup(const TbfShape &shape, const char *dev, uint32_t rate)
{
    if (shape.prio_child)
        return tbf_prio_setup(shape.handles, dev, rate, shape.burst, kMpu, kTbfPrioMap,
                              wan_queue_count());
    return tbf_plain_setup(shape, dev, rate);
}

int tbf_shape_change(const TbfShape &shape, const char *dev, uint32_t rate)
{
    return tbf_change(shape.handles, dev, rate, shape.burst, kMpu);
}

[[gnu::noinline]] int grx_shape_setup(const GrxShape &shape, const char *dev, uint32_t rate,
                                      int32_t overhead)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    // GrxShape carries no handles, so setup and change both use the defaults: shaper 2:0, child
    // 10:0.
    const QosHandles &h = default_handles;
    keep_going(write_grx_shaper(script.stream(), "add", dev, rate, shape.burst, overhead, h.main));
    if (shape.prio_child)
        keep_going(write_grx_prio(script.stream(), "add", dev, h.inner, h.main, kGrxPrioMap));
    return script.run();
}

int grx_shape_change(const GrxShape &shape, const char *dev, uint32_t rate, int32_t overhead)
{
    return grx_tbf_change(default_handles, dev, rate, shape.burst, overhead);
}

// The overhead is ignored because the isisc_tbf line has no field for it; the parameter keeps the
// signature in step with the other setups.
int hw_isisc_tbf_setup(const char *dev, uint32_t rate, int32_t)
{
    return isisc_tbf(ScriptKind::setup, "add", dev, rate);
}

int hw_isisc_tbf_change(const char *dev, uint32_t rate, int32_t)
{
    return isisc_tbf(ScriptKind::change, "change", dev, rate);
}

[[gnu::noinline]] int tbf_stab_setup(const char *dev, uint32_t rate, int32_t overhead)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    const QosHandles &h = default_handles;
    keep_going(write_stab_shaper(script.stream(), "add", dev, rate, overhead));
    // The fq_codel child hangs under the shaper written just above, so these two lines must keep
    // their order.
    keep_going(write_fq_codel(script.stream(), "add", dev, h.inner, h.main));
    return script.run();
}

[[gnu::noinline]] int tbf_stab_change(const char *dev, uint32_t rate, int32_t overhead)
{
    Script script;
    if (int rc = script.open(ScriptKind::change, dev); rc != 0)
        return rc;
    // Rewrites the stab part as well, so the overhead has to be given again with each new rate.
    keep_going(write_stab_shaper(script.stream(), "change", dev, rate, overhead));
    return script.run();
}

}  // namespace jxqos
