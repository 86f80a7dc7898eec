// Cake shaper profiles: one cake qdisc at the root of a software device.
#ifndef JXQOS_PROFILES_CAKE_H
#define JXQOS_PROFILES_CAKE_H

#include <cstdint>

namespace jxqos {

int cake_setup(const uint32_t &handle, const char *dev, uint32_t bandwidth, const char *diffserv,
               int32_t overhead, const char *linklayer, const char *flow_mode, uint8_t ingress,
               uint8_t ack_filter);
int cake_change(const uint32_t &handle, const char *dev, uint32_t bandwidth, const char *diffserv,
                int32_t overhead, const char *linklayer, const char *flow_mode, uint8_t ingress,
                uint8_t ack_filter);
int tafilter_setup(const char *dev, uint32_t parent);

int egress_cake_setup(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_change(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_ack_setup(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_ack_change(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_atm_setup(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_atm_change(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_atm_ack_setup(const char *dev, uint32_t rate, int32_t overhead);
int egress_cake_atm_ack_change(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_unshaped_setup(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_unshaped_change(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_fair_setup(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_fair_change(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_fair_ptm_setup(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_fair_ptm_change(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_fair_atm_setup(const char *dev, uint32_t rate, int32_t overhead);
int ingress_cake_fair_atm_change(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
