// Guest network prefixes and the filter that steers their traffic into the guest class.
#ifndef JXQOS_GUEST_H
#define JXQOS_GUEST_H

#include <cstdint>

namespace jxqos {

inline constexpr unsigned kGuestPrefixSize = 64;

struct GuestInfo {
    uint8_t v4_present;
    char v4_prefix[kGuestPrefixSize];
    uint8_t v6_present;
    char v6_prefix[kGuestPrefixSize];
    // One pair for the whole process: set when a filter line has been written
    // since the last teardown of any device.
    uint8_t v4_filter_installed;
    uint8_t v6_filter_installed;
};

extern GuestInfo guest_info;

void reset_guest_filter_flags();

// Writes and runs the device's guest filter script: for each family with a
// prefix, a delete of the earlier filter when one was written, then the add.
int guest_filter_setup(const char *dev, uint32_t parent, uint32_t flowid, uint16_t v4_prio,
                       uint16_t v6_prio);

}  // namespace jxqos

#endif
