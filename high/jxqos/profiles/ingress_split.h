// Ingress split: an htb tree on the ingress software device that gives the
// default traffic its guaranteed share of the rate and the guest network a
// class of its own, each leaf borrowing up to the whole rate.
#ifndef JXQOS_PROFILES_INGRESS_SPLIT_H
#define JXQOS_PROFILES_INGRESS_SPLIT_H

#include <cstdint>

namespace jxqos {

int ingress_split_setup(const char *dev, uint32_t rate, int32_t overhead);
int ingress_split_change(const char *dev, uint32_t rate, int32_t overhead);

}  // namespace jxqos

#endif
