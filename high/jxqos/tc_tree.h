// RED limits derived from the rate, the nssred line, and the tree writers
// that write a priority qdisc followed by one child per queue or band.
#ifndef JXQOS_TC_TREE_H
#define JXQOS_TC_TREE_H

#include <cstdint>
#include <cstdio>

#include "jxqos_queue.h"

namespace jxqos {

inline constexpr uint32_t kNssRedLimitCap = 256000;
inline constexpr uint32_t kPpeRedFloor = 64000;

// rate * 1024 / 1600 (rounded down), taken in 64 bits so that no rate wraps:
// every rate from 400000 kbit/s up gets the cap, however large.
uint32_t nss_red_limit(uint32_t rate_kbit);
// The same quotient, capped at red_cap, then raised to at least 64000: the
// floor wins over a cap below it.
uint32_t ppe_red_value(uint32_t rate_kbit, uint32_t red_cap);

// Each returns 0 when its first line was printed, or the negative result of
// that print; child lines are not reported. None refuses any value.
int write_nssred(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                 uint32_t rate_kbit, uint8_t set_default);
// One nssprio band per entry of the list; an AQM entry gets an nssred child,
// any other entry an nsspfifo child. Only an AQM child of the list's default
// id carries the default mark.
int write_nssprio_red(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                      uint32_t parent, uint32_t rate_kbit, const QueueList &queue_list,
                      uint32_t accel_mode);
int write_nssprio_codel(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                        uint32_t parent, int32_t quantum, const QueueList &queue_list,
                        uint32_t accel_mode);
// Four bands, band 3 the default.
int write_ppeprio_fifo(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                       uint32_t parent);
int write_ppeprio_red(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                      uint32_t parent, uint32_t rate_kbit, uint32_t red_cap);

}  // namespace jxqos

#endif
