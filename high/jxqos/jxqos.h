/* SPDX-License-Identifier: MIT */
/*
 * libjxqos: traffic-control shaping on the WAN side of the router.
 *
 * The management process fills the queue lists and the guest prefixes first,
 * then calls jxqos_setup when the WAN connection comes up, jxqos_change when
 * the line rates change and jxqos_flush when the connection goes down.
 * Calls are single-threaded by contract: the queue lists and guest prefixes
 * are process-wide and unlocked, so the caller makes one call at a time
 * (other processes may call at once: a device's scripts have a lock).
 */
#ifndef JXQOS_JXQOS_H
#define JXQOS_JXQOS_H

#include <stdint.h>

/* The release this header belongs to (major.minor.patch). The major is the
 * SONAME's: libjxqos.so.1. A minor release only adds exports. */
#define JXQOS_VERSION_MAJOR 1
#define JXQOS_VERSION_MINOR 1
#define JXQOS_VERSION_PATCH 0

#define JXQOS_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Rates are in kbit/s, overheads in bytes per packet. A null device skips
 * the calls for that device. Returns 0 once dispatched, -2 for a line type
 * above 11, -14 for a variant above 3; failures of the shaping operations
 * themselves are logged, not returned. */
JXQOS_API int jxqos_setup(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant,
                          const char *egress_dev, const char *hw_dev, const char *ingress_dev,
                          uint32_t egress_rate, int32_t egress_overhead, uint32_t ingress_rate,
                          int32_t ingress_overhead);
JXQOS_API int jxqos_change(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant,
                           const char *egress_dev, const char *hw_dev, const char *ingress_dev,
                           uint32_t egress_rate, int32_t egress_overhead, uint32_t ingress_rate,
                           int32_t ingress_overhead);
JXQOS_API int jxqos_flush(uint32_t line_type, uint32_t egress_variant, uint32_t ingress_variant,
                          const char *egress_dev, const char *hw_dev, const char *ingress_dev);

/* The tc major number under which the WAN queues appear (always 16). */
JXQOS_API int jxqos_tcqueuemajor_get(void);

/* Queue lists, kept until flushed: 0, or -12 when no memory is left. */
JXQOS_API int jxqos_wanqueues_add(uint32_t id, uint32_t prio, uint32_t weight, uint8_t aqm,
                                  uint8_t is_default);
JXQOS_API int jxqos_ingqueues_add(uint32_t id, uint32_t prio, uint32_t weight, uint8_t aqm,
                                  uint8_t is_default);
JXQOS_API void jxqos_wanqueues_flush(void);
JXQOS_API void jxqos_ingqueues_flush(void);

/* Guest network prefixes: an address with an optional /length (0-32, 0-128)
 * or, for IPv4, /dotted-netmask. Null or any other text clears that family. */
JXQOS_API void jxqos_set_guestnet_info(const char *v4_prefix, const char *v6_prefix);

#ifdef __cplusplus
}
#endif

#endif
