#include "profiles/dscp_marking.h"

#include "tc_script.h"

namespace jxqos {
namespace {

int clsact_setup(const char *dev)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    write_clsact(script.stream(), "add", dev);
    return script.run();
}

int dscp_filter_setup(const char *dev)
{
    Script script;
    if (int rc = script.open(ScriptKind::dscp_filter, dev); rc != 0)
        return rc;
    for (uint16_t priority = 1; priority <= 8; ++priority) {
        write_dscp_filter_v4(script.stream(), "add", dev, default_handles.egress_hook, priority);
        write_dscp_filter_v6(script.stream(), "add", dev, default_handles.egress_hook, priority);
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
