// SPDX-License-Identifier: MIT
#include "profiles/ppe.h"

#include <array>

#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {
namespace {

// Builds the tc lines of the PPE trees and runs them as scripts. Each script is opened for the
// device, and a failed open returns before a line is written; the root ppetbl line then goes ahead
// of the ppeprio tree that names it as parent. The large and small profiles share one path and
// differ only in the cap on their RED values. The LAN profile writes FIFO bands instead, then a
// second script of filters that relies on the band numbers of the first.
constexpr uint32_t kPpeRoot = tc_handle(0x20, 0);
constexpr uint32_t kPpeBurst = 200000;
constexpr uint32_t kLargeRedCap = 256000;
constexpr uint32_t kSmallRedCap = 115200;
constexpr uint32_t kPpeRedFloor = 64000;
constexpr uint32_t kPpeDefaultBand = 3;

// The class major of each packet priority 1 to 8 (entry p - 1).
constexpr std::array<uint32_t, kPacketPriorities> kLanPriorityMajor{1, 1, 1, 2, 2, 2, 3, 4};

int write_ppeprio(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                  uint32_t parent)
{
    return print_result(script_printf(script, kPpeprioLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      kPpeBands));
}

}  // namespace

// At 50000 kbit/s the quotient is 32000 and is raised to 64000. The small cap of 115200 is reached
// at 180000 kbit/s, the large one of 256000 at 400000.
uint32_t ppe_red_value(uint32_t rate_kbit, uint32_t red_cap)
{
    const uint64_t quotient = red_quotient(rate_kbit);
    const uint32_t capped = quotient >= red_cap ? red_cap : static_cast<uint32_t>(quotient);
    return capped < kPpeRedFloor ? kPpeRedFloor : capped;
}

int write_ppetbl(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                 uint32_t parent, uint32_t burst, uint32_t rate_kbit)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(script_printf(script, kPpetblLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent), burst,
                                      rate_kbit));
}

int write_ppeprio_fifo(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                       uint32_t parent)
{
    const int result = write_ppeprio(script, cmd, dev, handle, parent);
    const uint32_t major = tc_major(handle);
    // Band n becomes child n: under major:n, so band 3 gets handle 3:. kLanPriorityMajor names
    // these child majors, so renumbering the bands here means changing that table too.
    for (uint32_t band = 1; band <= kPpeBands; ++band) {
        script_printf(script, kPpepfifoBandLine, cmd, dev, band, major, band,
                      default_word(band == kPpeDefaultBand));
    }
    return result;
}

int write_ppeprio_red(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                      uint32_t parent, uint32_t rate_kbit, uint32_t red_cap)
{
    const int result = write_ppeprio(script, cmd, dev, handle, parent);
    const unsigned long long value = ppe_red_value(rate_kbit, red_cap);
    const uint32_t major = tc_major(handle);
    // Band 1 stays a short FIFO even in the RED tree; the rate-dependent value goes to bands 2 to
    // 4, as both limit and max.
    script_printf(script, kPpepfifoLine, cmd, dev, 1u, major, 1u);
    for (uint32_t band = 2; band <= kPpeBands; ++band) {
        script_printf(script, kPperedLine, cmd, dev, band, major, band, value, value, kRedAvpkt,
                      default_word(band == kPpeDefaultBand));
    }
    return result;
}

int write_lan_priority_filter(ScriptStream *script, const char *cmd, const char *dev,
                              uint32_t parent, uint16_t priority)
{
    // Must come before the table lookup: priority 0 would make p - 1 wrap and index far outside
    // the array.
    if (!valid_priority(priority))
        return kInvalid;
    const unsigned p = priority;
    const uint32_t major = kLanPriorityMajor[p - 1];
    // Priority 5 has major 2, so its filter matches 0x5 and sets both the skb priority and the
    // classid to 2:5.
    return print_result(script_printf(script, kLanPriorityFilterLine, cmd, dev, tc_major(parent),
                                      tc_minor(parent), p, kPriorityMask, p, major, p, major, p));
}

namespace {

// Works on a copy, so the shared defaults keep their own main handle and only the PPE trees use
// 20:0.
QosHandles ppe_handles()
{
    QosHandles handles = default_handles;
    handles.main = kPpeRoot;
    return handles;
}

[[gnu::noinline]] int ppe_tree(ScriptKind kind, const char *cmd, const char *dev, uint32_t rate,
                               uint32_t red_cap)
{
    const QosHandles handles = ppe_handles();
    Script script;
    if (int rc = script.open(kind, dev); rc != 0)
        return rc;
    keep_going(write_ppetbl(script.stream(), cmd, dev, handles.main, kRootParent, kPpeBurst, rate));
    keep_going(
        write_ppeprio_red(script.stream(), cmd, dev, handles.inner, handles.main, rate, red_cap));
    return script.run();
}

[[gnu::noinline]] int lan_tree_setup(const char *dev, uint32_t rate)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    keep_going(write_ppetbl(script.stream(), "add", dev, kPpeRoot, kRootParent, kPpeBurst, rate));
    keep_going(write_ppeprio_fifo(script.stream(), "add", dev, default_handles.inner, kPpeRoot));
    return script.run();
}

[[gnu::noinline]] int lan_filter_setup(const char *dev)
{
    Script script;
    if (int rc = script.open(ScriptKind::ppe_lan_filter, dev); rc != 0)
        return rc;
    for (uint16_t priority = 1; priority <= kPacketPriorities; ++priority)
        keep_going(write_lan_priority_filter(script.stream(), "add", dev, kPpeRoot, priority));
    return script.run();
}

}  // namespace

int hw_ppe_large_setup(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree(ScriptKind::setup, "add", dev, rate, kLargeRedCap);
}

int hw_ppe_small_setup(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree(ScriptKind::setup, "add", dev, rate, kSmallRedCap);
}

// Uses the same cap as the setup, so a change moves the RED values only as far as the rate does.
int hw_ppe_large_change(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree(ScriptKind::change, "change", dev, rate, kLargeRedCap);
}

int hw_ppe_small_change(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree(ScriptKind::change, "change", dev, rate, kSmallRedCap);
}

// The filter script sits in a lambda so that it cannot start before lan_tree_setup has returned.
int hw_ppe_lan_setup(const char *dev, uint32_t rate, int32_t)
{
    // A failing tc still leaves a tree worth steering into.
    return then_run(lan_tree_setup(dev, rate), [dev] { return lan_filter_setup(dev); });
}

}  // namespace jxqos
