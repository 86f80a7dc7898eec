/* SPDX-License-Identifier: MIT */
// Guest network prefixes and the filter that steers their traffic into the guest class.
#ifndef JXQOS_GUEST_H
#define JXQOS_GUEST_H

#include <array>
#include <cstdint>

namespace jxqos {

class ScriptStream;

inline constexpr unsigned kGuestPrefixSize = 64;
inline constexpr unsigned kDeviceNameSize = 16;
// Devices whose guest filters are remembered at once (dual-WAN routers have
// two ingress devices). When all are taken, a further device's filters are
// written as after a teardown, adds without deletes, and not remembered.
inline constexpr unsigned kGuestFilterDevices = 8;

// Which families of guest filter tc accepted on one device since its last
// teardown. A free entry has an empty name.
struct GuestFilterFlags {
    char dev[kDeviceNameSize];
    uint8_t v4_installed;
    uint8_t v6_installed;
};

struct GuestInfo {
    uint8_t v4_present;
    char v4_prefix[kGuestPrefixSize];
    uint8_t v6_present;
    char v6_prefix[kGuestPrefixSize];
    std::array<GuestFilterFlags, kGuestFilterDevices> filters;
};

extern GuestInfo guest_info;

// The flags of a device, or null when none are kept for it.
const GuestFilterFlags *guest_filter_flags(const char *dev);

// Forgets the device's guest filters: its qdiscs, and the filters with them,
// are gone.
void reset_guest_filter_flags(const char *dev);

// Writes and runs the device's guest filter script: for each family with a
// prefix, a delete of the earlier filter when tc accepted one on this device,
// then the add. A family's flag follows tc's answer: set when tc accepted the
// script, cleared when it refused it (a refused script may have stopped
// before the delete or the add), left as it was when tc never ran.
int guest_filter_setup(const char *dev, uint32_t parent, uint32_t flowid, uint16_t v4_prio,
                       uint16_t v6_prio);

// The lines of the guest filter: 0 or the negative result of a failed print.
// Their formats, which jxqosctl's line model reads its shapes of them from.
constexpr const char *kFilterDelLine = "filter del dev %s parent %x:%x prio %u\n";
constexpr const char *kGuestFilterV4Line =
    "filter %s dev %s parent %x:%x prio %u protocol ip u32 match ip dst %s flowid %x:%x\n";
constexpr const char *kGuestFilterV6Line =
    "filter %s dev %s parent %x:%x prio %u protocol ipv6 u32 match ip6 dst %s flowid %x:%x\n";
[[nodiscard]] int write_filter_del(ScriptStream *script, const char *dev, uint32_t parent,
                                   uint32_t prio);
[[nodiscard]] int write_guest_filter_v4(ScriptStream *script, const char *cmd, const char *dev,
                                        uint32_t parent, uint16_t prio, const char *prefix,
                                        uint32_t flowid);
[[nodiscard]] int write_guest_filter_v6(ScriptStream *script, const char *cmd, const char *dev,
                                        uint32_t parent, uint16_t prio, const char *prefix,
                                        uint32_t flowid);

}  // namespace jxqos

#endif
