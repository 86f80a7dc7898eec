#include "profiles/ppe.h"

#include "tc_tree.h"

namespace jxqos {
namespace {

constexpr uint32_t kPpeRoot = tc_handle(0x20, 0);
constexpr uint32_t kPpeBurst = 200000;
constexpr uint32_t kLargeRedCap = 256000;
constexpr uint32_t kSmallRedCap = 115200;

int write_and_run_tree(ScriptKind kind, const char *cmd, const QosHandles &handles,
                       const char *dev, uint32_t rate, uint32_t burst, uint32_t red_cap)
{
    Script script;
    if (int rc = script.open(kind, dev); rc != 0)
        return rc;
    write_ppetbl(script.stream(), cmd, dev, handles.main, kRootParent, burst, rate);
    write_ppeprio_red(script.stream(), cmd, dev, handles.inner, handles.main, rate, red_cap);
    return script.run();
}

QosHandles ppe_handles()
{
    QosHandles handles = default_handles;
    handles.main = kPpeRoot;
    return handles;
}

int lan_tree_setup(const char *dev, uint32_t rate)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    write_ppetbl(script.stream(), "add", dev, kPpeRoot, kRootParent, kPpeBurst, rate);
    write_ppeprio_fifo(script.stream(), "add", dev, default_handles.inner, kPpeRoot);
    return script.run();
}

int lan_filter_setup(const char *dev)
{
    Script script;
    if (int rc = script.open(ScriptKind::ppe_lan_filter, dev); rc != 0)
        return rc;
    for (uint16_t priority = 1; priority <= 8; ++priority)
        write_lan_priority_filter(script.stream(), "add", dev, kPpeRoot, priority);
    return script.run();
}

}  // namespace

int ppe_tree_setup(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                   uint32_t red_cap)
{
    return write_and_run_tree(ScriptKind::setup, "add", handles, dev, rate, burst, red_cap);
}

int ppe_tree_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                    uint32_t red_cap)
{
    return write_and_run_tree(ScriptKind::change, "change", handles, dev, rate, burst, red_cap);
}

int hw_ppe_large_setup(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree_setup(ppe_handles(), dev, rate, kPpeBurst, kLargeRedCap);
}

int hw_ppe_small_setup(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree_setup(ppe_handles(), dev, rate, kPpeBurst, kSmallRedCap);
}

int hw_ppe_large_change(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree_change(ppe_handles(), dev, rate, kPpeBurst, kLargeRedCap);
}

int hw_ppe_small_change(const char *dev, uint32_t rate, int32_t)
{
    return ppe_tree_change(ppe_handles(), dev, rate, kPpeBurst, kSmallRedCap);
}

int hw_ppe_lan_setup(const char *dev, uint32_t rate, int32_t)
{
    // A failing tc still leaves a tree worth steering into.
    return then_run(lan_tree_setup(dev, rate), [dev] { return lan_filter_setup(dev); });
}

}  // namespace jxqos
