// SPDX-License-Identifier: MIT
#include "profiles/nss.h"

#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {
namespace {

// Builds and changes NSS qdisc trees: an nsstbl at the root shapes to the rate, and below it sits
// either a single nssred or an nssprio with one child per WAN queue. The setups share one routine
// that writes the root and then calls a child writer for the rest. A change rewrites the root
// alone, so it has to repeat the handle, parent, burst and accel mode that the setup used.
constexpr uint32_t kNssRoot = tc_handle(0x20, 0);
constexpr uint32_t kNssBurst = 3200;
constexpr int32_t kCodelQuantum = 1600;
constexpr uint32_t kNoAccel = 0;
constexpr uint32_t kAccel = 1;

// Counts by walking to the null link; an empty list gives 0. The child writers walk the same list
// afterwards, so it must not change in between or the count and the children would disagree.
uint32_t queue_count(const QueueList &queue_list)
{
    uint32_t n = 0;
    for (const QueueEntry *entry = queue_list.head; entry != nullptr; entry = entry->next)
        ++n;
    return n;
}

int write_nssprio(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                  uint32_t parent, const QueueList &queue_list, uint32_t accel_mode)
{
    return print_result(script_printf(script, kNssprioLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      queue_count(queue_list), accel_mode));
}

}  // namespace

uint32_t nss_red_limit(uint32_t rate_kbit)
{
    const uint64_t quotient = red_quotient(rate_kbit);
    // The comparison is made in 64 bits before the cast, so a quotient too large for 32 bits is
    // capped instead of wrapping to a small limit.
    return quotient >= kNssRedLimitCap ? kNssRedLimitCap : static_cast<uint32_t>(quotient);
}

int write_nsstbl(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                 uint32_t parent, uint32_t burst, uint32_t rate_kbit, uint32_t accel_mode)
{
    // A zero burst or rate is refused with kInvalid and no line is written.
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(script_printf(script, kNsstblLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent), burst,
                                      rate_kbit, accel_mode));
}

int write_nssred(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                 uint32_t parent, uint32_t rate_kbit, uint8_t set_default)
{
    const unsigned long long limit = nss_red_limit(rate_kbit);
    return print_result(script_printf(script, kNssredLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent), limit,
                                      limit, kRedAvpkt, default_word(set_default != 0)));
}

// The returned result covers the nssprio line alone; the results of the child lines are dropped.
// The limit comes from the rate of the whole tree, so all red children get the same one, whatever
// their number.
int write_nssprio_red(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                      uint32_t parent, uint32_t rate_kbit, const QueueList &queue_list,
                      uint32_t accel_mode)
{
    const int result = write_nssprio(script, cmd, dev, handle, parent, queue_list, accel_mode);
    const unsigned long long limit = nss_red_limit(rate_kbit);
    const uint32_t major = tc_major(handle);
    for (const QueueEntry *entry = queue_list.head; entry != nullptr; entry = entry->next) {
        const uint32_t id = entry->id;
        if (entry->aqm != 0) {
            // Queue 3 under 10:0 passes 3 for the child itself, then 0x10 and 3 for its place
            // under the nssprio. The default test compares full ids, before tc_minor cuts them to
            // 16 bits.
            script_printf(script, kNssredChildLine, cmd, dev, id, major, tc_minor(id), limit, limit,
                          kRedAvpkt, default_word(id == queue_list.default_id));
        } else {
            // A queue without aqm gets a plain fifo, and here that fifo carries the accel mode of
            // the tree.
            script_printf(script, kNsspfifoAccelLine, cmd, dev, id, major, tc_minor(id),
                          accel_mode);
        }
    }
    return result;
}

// Same walk and same return rule as write_nssprio_red, but the aqm children take a quantum in
// place of a rate-based limit, and neither kind of child is given the accel mode.
int write_nssprio_codel(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                        uint32_t parent, int32_t quantum, const QueueList &queue_list,
                        uint32_t accel_mode)
{
    const int result = write_nssprio(script, cmd, dev, handle, parent, queue_list, accel_mode);
    const uint32_t major = tc_major(handle);
    for (const QueueEntry *entry = queue_list.head; entry != nullptr; entry = entry->next) {
        const uint32_t id = entry->id;
        if (entry->aqm != 0) {
            script_printf(script, kNssfqCodelLine, cmd, dev, id, major, tc_minor(id), quantum,
                          default_word(id == queue_list.default_id));
        } else {
            script_printf(script, kNsspfifoLine, cmd, dev, id, major, tc_minor(id));
        }
    }
    return result;
}

namespace {

// The children of one NSS tree, written under inner (10:0) below the root.
using ChildWriter = void (*)(ScriptStream *script, const char *dev, uint32_t rate);

[[gnu::noinline]] int nss_tree_setup(const char *dev, uint32_t rate, uint32_t accel_mode,
                                     ChildWriter write_children)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    keep_going(write_nsstbl(script.stream(), "add", dev, kNssRoot, kRootParent, kNssBurst, rate,
                            accel_mode));
    write_children(script.stream(), dev, rate);
    return script.run();
}

[[gnu::noinline]] int nss_change(const char *dev, uint32_t rate, uint32_t accel_mode)
{
    Script script;
    if (int rc = script.open(ScriptKind::change, dev); rc != 0)
        return rc;
    keep_going(write_nsstbl(script.stream(), "change", dev, kNssRoot, kRootParent, kNssBurst, rate,
                            accel_mode));
    return script.run();
}

}  // namespace

int hw_nss_prio_codel_setup(const char *dev, uint32_t rate, int32_t)
{
    // The writer leaves its rate unnamed, since the codel children depend on the quantum and not
    // on the rate.
    return nss_tree_setup(dev, rate, kNoAccel, [](ScriptStream *s, const char *d, uint32_t) {
        keep_going(write_nssprio_codel(s, "add", d, default_handles.inner, kNssRoot, kCodelQuantum,
                                       wan_queue_list, kNoAccel));
    });
}

int hw_nss_prio_red_setup(const char *dev, uint32_t rate, int32_t)
{
    return nss_tree_setup(dev, rate, kAccel, [](ScriptStream *s, const char *d, uint32_t r) {
        keep_going(write_nssprio_red(s, "add", d, default_handles.inner, kNssRoot, r,
                                     wan_queue_list, kAccel));
    });
}

int hw_nss_red_setup(const char *dev, uint32_t rate, int32_t)
{
    return nss_tree_setup(dev, rate, kAccel, [](ScriptStream *s, const char *d, uint32_t r) {
        // The final 1 marks this nssred as default; it is the sole child of the root, with no
        // queue list to choose from.
        keep_going(write_nssred(s, "add", d, default_handles.inner, kNssRoot, r, 1));
    });
}

// Matches the accel mode of hw_nss_prio_codel_setup.
int hw_nss_change_noaccel(const char *dev, uint32_t rate, int32_t)
{
    return nss_change(dev, rate, kNoAccel);
}

// Matches the accel mode of both red setups.
int hw_nss_change_accel(const char *dev, uint32_t rate, int32_t)
{
    return nss_change(dev, rate, kAccel);
}

}  // namespace jxqos
