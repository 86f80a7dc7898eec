#include "profiles/cake.h"

#include "tc_script.h"

namespace jxqos {
namespace {

constexpr const char *kDiffserv = "plimoserv8";

// What distinguishes the eight cake profiles from each other.
struct CakeFlavour {
    const char *linklayer;
    const char *flow_mode;
    uint8_t ingress;
    uint8_t ack_filter;
    bool shaped;  // false: bandwidth and overhead are 0 whatever the caller passes
};

constexpr CakeFlavour kEgress{"noatm", "flows", 0, 0, true};
constexpr CakeFlavour kEgressAck{"noatm", "flows", 0, 1, true};
constexpr CakeFlavour kEgressAtm{"atm", "flows", 0, 0, true};
constexpr CakeFlavour kEgressAtmAck{"atm", "flows", 0, 1, true};
constexpr CakeFlavour kIngressUnshaped{"noatm", "flows", 1, 0, false};
constexpr CakeFlavour kIngressFair{"noatm", "dual-dsthost", 1, 0, true};
constexpr CakeFlavour kIngressFairPtm{"ptm", "dual-dsthost", 1, 0, true};
constexpr CakeFlavour kIngressFairAtm{"atm", "dual-dsthost", 1, 0, true};

int write_and_run_cake(ScriptKind kind, const char *cmd, const uint32_t &handle, const char *dev,
                       uint32_t bandwidth, const char *diffserv, int32_t overhead,
                       const char *linklayer, const char *flow_mode, uint8_t ingress,
                       uint8_t ack_filter)
{
    Script script;
    if (int rc = script.open(kind, dev); rc != 0)
        return rc;
    write_cake(script.stream(), cmd, dev, handle, kRootParent, bandwidth, diffserv, overhead,
               linklayer, flow_mode, ingress, ack_filter);
    return script.run();
}

int flavour_setup(const CakeFlavour &f, const char *dev, uint32_t rate, int32_t overhead)
{
    const int cake = cake_setup(default_handles.inner, dev, f.shaped ? rate : 0, kDiffserv,
                                f.shaped ? overhead : 0, f.linklayer, f.flow_mode, f.ingress,
                                f.ack_filter);
    return then_run(cake, [dev] { return tafilter_setup(dev, default_handles.inner); });
}

int flavour_change(const CakeFlavour &f, const char *dev, uint32_t rate, int32_t overhead)
{
    return cake_change(default_handles.inner, dev, f.shaped ? rate : 0, kDiffserv,
                       f.shaped ? overhead : 0, f.linklayer, f.flow_mode, f.ingress, f.ack_filter);
}

}  // namespace

int cake_setup(const uint32_t &handle, const char *dev, uint32_t bandwidth, const char *diffserv,
               int32_t overhead, const char *linklayer, const char *flow_mode, uint8_t ingress,
               uint8_t ack_filter)
{
    return write_and_run_cake(ScriptKind::setup, "add", handle, dev, bandwidth, diffserv, overhead,
                              linklayer, flow_mode, ingress, ack_filter);
}

int cake_change(const uint32_t &handle, const char *dev, uint32_t bandwidth, const char *diffserv,
                int32_t overhead, const char *linklayer, const char *flow_mode, uint8_t ingress,
                uint8_t ack_filter)
{
    return write_and_run_cake(ScriptKind::change, "change", handle, dev, bandwidth, diffserv,
                              overhead, linklayer, flow_mode, ingress, ack_filter);
}

int tafilter_setup(const char *dev, uint32_t parent)
{
    Script script;
    if (int rc = script.open(ScriptKind::tafilter, dev); rc != 0)
        return rc;
    write_tafilter(script.stream(), "add", dev, parent);
    return script.run();
}

int egress_cake_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kEgress, d, r, o); }
int egress_cake_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kEgress, d, r, o); }
int egress_cake_ack_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kEgressAck, d, r, o); }
int egress_cake_ack_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kEgressAck, d, r, o); }
int egress_cake_atm_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kEgressAtm, d, r, o); }
int egress_cake_atm_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kEgressAtm, d, r, o); }
int egress_cake_atm_ack_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kEgressAtmAck, d, r, o); }
int egress_cake_atm_ack_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kEgressAtmAck, d, r, o); }
int ingress_cake_unshaped_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kIngressUnshaped, d, r, o); }
int ingress_cake_unshaped_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kIngressUnshaped, d, r, o); }
int ingress_cake_fair_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kIngressFair, d, r, o); }
int ingress_cake_fair_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kIngressFair, d, r, o); }
int ingress_cake_fair_ptm_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kIngressFairPtm, d, r, o); }
int ingress_cake_fair_ptm_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kIngressFairPtm, d, r, o); }
int ingress_cake_fair_atm_setup(const char *d, uint32_t r, int32_t o) { return flavour_setup(kIngressFairAtm, d, r, o); }
int ingress_cake_fair_atm_change(const char *d, uint32_t r, int32_t o) { return flavour_change(kIngressFairAtm, d, r, o); }

}  // namespace jxqos
