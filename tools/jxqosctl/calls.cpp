// SPDX-License-Identifier: MIT
#include "calls.h"

#include <array>
#include <cstdlib>

#include "hulenv/hulenv.h"
#include "jxconf/jxconf.h"
#include "jxqos/jxqos.h"
#include "platforms.h"

namespace jxqosctl {
namespace {

const char *or_null(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

uint8_t flag(bool value) { return value ? 1 : 0; }

// The platform's engine reports, in engine_names() order.
constexpr std::array<int (*)(), 7> kEngineReports{
    jxconf_airoha_qos_supported, jxconf_brcm_qos_supported,  jxconf_dakota_qos_supported,
    jxconf_grx_qos_supported,    jxconf_isisc_qos_supported, jxconf_nss_qos_supported,
    jxconf_ppe_qos_supported,
};

}  // namespace

void load_call_state(const CallOptions &c,
                     const std::function<void(QueueListName, const QueueSpec &, int)> &added)
{
    for (const QueueSpec &q : c.wan_queues)
        added(QueueListName::wan, q,
              jxqos_wanqueues_add(q.id, q.prio, q.weight, flag(q.aqm), flag(q.is_default)));
    for (const QueueSpec &q : c.ingress_queues)
        added(QueueListName::ingress, q,
              jxqos_ingqueues_add(q.id, q.prio, q.weight, flag(q.aqm), flag(q.is_default)));
    if (c.guest_v4 || c.guest_v6)
        jxqos_set_guestnet_info(or_null(c.guest_v4), or_null(c.guest_v6));
}

int call_export(Export exported, const CallOptions &c)
{
    switch (exported) {
    case Export::setup:
        return jxqos_setup(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                           or_null(c.hw_dev), or_null(c.ingress_dev), c.egress_rate,
                           c.egress_overhead, c.ingress_rate, c.ingress_overhead);
    case Export::change:
        return jxqos_change(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                            or_null(c.hw_dev), or_null(c.ingress_dev), c.egress_rate,
                            c.egress_overhead, c.ingress_rate, c.ingress_overhead);
    case Export::flush:
        return jxqos_flush(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                           or_null(c.hw_dev), or_null(c.ingress_dev));
    }
    return 0;
}

MachineChoice machine_platform()
{
    const int revision = hulenv_hwrevision();
    const std::string rev = "hardware revision " + std::to_string(revision);
    MachineChoice choice{"generic", rev + " is in no group, no engine reported"};
    if (const auto group = revision_platform(revision)) {
        choice = {std::string(*group), rev};
    } else {
        const std::vector<std::string_view> &engines = engine_names();
        for (size_t i = 0; i < kEngineReports.size() && i < engines.size(); ++i) {
            if (kEngineReports[i]() != 0) {
                choice = {std::string(engines[i]),
                          "the " + std::string(engines[i]) + " engine; " + rev + " is in no group"};
                break;
            }
        }
    }
    if (stand_ins_in_use())
        choice.chosen_by += " (the stand-ins: " + stand_in_variables() + ")";
    return choice;
}

std::string stand_in_variables()
{
    std::string text;
    for (const char *name : {"HULENV_HWREVISION", "JXCONF_QOS_ENGINE"}) {
        const char *value = std::getenv(name);
        if (!text.empty())
            text += ", ";
        text += name;
        if (value != nullptr)
            text.append("=").append(value);
        else
            text += " unset";
    }
    return text;
}

bool stand_ins_in_use()
{
    // The stand-in reads the variable at every call; a real platform does not.
    constexpr const char *kName = "HULENV_HWREVISION";
    const char *was = std::getenv(kName);
    const std::string kept = was != nullptr ? was : "";
    // Two revisions in no group: the one the stand-in does not answer now.
    const int probe = hulenv_hwrevision() == 7919 ? 7907 : 7919;
    setenv(kName, std::to_string(probe).c_str(), 1);
    const bool stand_in = hulenv_hwrevision() == probe;
    if (was != nullptr)
        setenv(kName, kept.c_str(), 1);
    else
        unsetenv(kName);
    return stand_in;
}

}  // namespace jxqosctl
