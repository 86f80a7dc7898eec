#include "profiles/nss.h"

#include "jxqos_queue.h"
#include "tc_tree.h"

namespace jxqos {
namespace {

constexpr uint32_t kNssRoot = tc_handle(0x20, 0);
constexpr uint32_t kNssBurst = 3200;
constexpr int32_t kCodelQuantum = 1600;
constexpr uint32_t kNoAccel = 0;
constexpr uint32_t kAccel = 1;

// The children of one NSS tree, written under inner (10:0) below the root.
using ChildWriter = void (*)(FILE *script, const char *dev, uint32_t rate);

int nss_tree_setup(const char *dev, uint32_t rate, uint32_t accel_mode, ChildWriter write_children)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    write_nsstbl(script.stream(), "add", dev, kNssRoot, kRootParent, kNssBurst, rate, accel_mode);
    write_children(script.stream(), dev, rate);
    return script.run();
}

int nss_change(const char *dev, uint32_t rate, uint32_t accel_mode)
{
    QosHandles handles = default_handles;
    handles.main = kNssRoot;
    return nsstbl_change(handles, dev, rate, kNssBurst, accel_mode);
}

}  // namespace

int nsstbl_change(const QosHandles &handles, const char *dev, uint32_t rate, uint32_t burst,
                  uint32_t accel_mode)
{
    Script script;
    if (int rc = script.open(ScriptKind::change, dev); rc != 0)
        return rc;
    write_nsstbl(script.stream(), "change", dev, handles.main, kRootParent, burst, rate,
                 accel_mode);
    return script.run();
}

int hw_nss_prio_codel_setup(const char *dev, uint32_t rate, int32_t)
{
    return nss_tree_setup(dev, rate, kNoAccel, [](FILE *s, const char *d, uint32_t) {
        write_nssprio_codel(s, "add", d, default_handles.inner, kNssRoot, kCodelQuantum,
                            wan_queue_list, kNoAccel);
    });
}

int hw_nss_prio_red_setup(const char *dev, uint32_t rate, int32_t)
{
    return nss_tree_setup(dev, rate, kAccel, [](FILE *s, const char *d, uint32_t r) {
        write_nssprio_red(s, "add", d, default_handles.inner, kNssRoot, r, wan_queue_list, kAccel);
    });
}

int hw_nss_red_setup(const char *dev, uint32_t rate, int32_t)
{
    return nss_tree_setup(dev, rate, kAccel, [](FILE *s, const char *d, uint32_t r) {
        write_nssred(s, "add", d, default_handles.inner, kNssRoot, r, 1);
    });
}

int hw_nss_change_noaccel(const char *dev, uint32_t rate, int32_t)
{
    return nss_change(dev, rate, kNoAccel);
}

int hw_nss_change_accel(const char *dev, uint32_t rate, int32_t)
{
    return nss_change(dev, rate, kAccel);
}

}  // namespace jxqos
