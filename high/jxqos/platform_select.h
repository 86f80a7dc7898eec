/* SPDX-License-Identifier: MIT */
// Choosing the platform table for this device.
#ifndef JXQOS_PLATFORM_SELECT_H
#define JXQOS_PLATFORM_SELECT_H

#include <cstdint>

#include "profile_tables.h"

namespace jxqos {

// The entry for line_type in the table chosen for this device, or null when
// the line type is above 11. Chosen afresh at every call: the hardware
// revision first, then the capability probes in a fixed order.
const PlatformEntry *select_platform_entry(uint32_t line_type);

}  // namespace jxqos

#endif
