// SPDX-License-Identifier: MIT
#include "profiles/cake.h"

#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {
namespace {

[[gnu::noinline]] int write_and_run_cake(ScriptKind kind, const char *cmd, uint32_t handle,
                                         const char *dev, uint32_t bandwidth, const char *diffserv,
                                         int32_t overhead, const char *linklayer,
                                         const char *flow_mode, uint8_t ingress, uint8_t ack_filter)
{
    Script script;
    if (int rc = script.open(kind, dev); rc != 0)
        return rc;
    keep_going(write_cake(script.stream(), cmd, dev, handle, kRootParent, bandwidth, diffserv,
                          overhead, linklayer, flow_mode, ingress, ack_filter));
    return script.run();
}

}  // namespace

int write_tafilter(ScriptStream *script, const char *cmd, const char *dev, uint32_t parent)
{
    return print_result(
        script_printf(script, kTafilterLine, cmd, dev, tc_major(parent), tc_minor(parent)));
}

[[gnu::noinline]] int tafilter_setup(const char *dev, uint32_t parent)
{
    Script script;
    if (int rc = script.open(ScriptKind::tafilter, dev); rc != 0)
        return rc;
    keep_going(write_tafilter(script.stream(), "add", dev, parent));
    return script.run();
}

int cake_qdisc_change(uint32_t handle, const char *dev, uint32_t bandwidth, const char *diffserv,
                      int32_t overhead, const char *linklayer, const char *flow_mode,
                      uint8_t ingress, uint8_t ack_filter)
{
    return write_and_run_cake(ScriptKind::change, "change", handle, dev, bandwidth, diffserv,
                              overhead, linklayer, flow_mode, ingress, ack_filter);
}

int cake_flavour_setup(const CakeFlavour &f, const char *dev, uint32_t rate, int32_t overhead)
{
    // An unshaped flavour drops the caller's numbers: with kIngressCakeUnshaped, rate 50000 and
    // overhead 18 are both passed on as 0.
    const int cake = write_and_run_cake(ScriptKind::setup, "add", default_handles.inner, dev,
                                        f.shaped ? rate : 0, kCakeDiffserv, f.shaped ? overhead : 0,
                                        f.linklayer, f.flow_mode, f.ingress, f.ack_filter);
    return then_run(cake, [dev] { return tafilter_setup(dev, default_handles.inner); });
}

int cake_flavour_change(const CakeFlavour &f, const char *dev, uint32_t rate, int32_t overhead)
{
    // Must use the handle and the same zeroing as the setup, or the change would miss the
    // installed cake or start shaping an unshaped one.
    return cake_qdisc_change(default_handles.inner, dev, f.shaped ? rate : 0, kCakeDiffserv,
                             f.shaped ? overhead : 0, f.linklayer, f.flow_mode, f.ingress,
                             f.ack_filter);
}

}  // namespace jxqos
