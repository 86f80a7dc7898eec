/* SPDX-License-Identifier: MIT */
// tc handles: major number in the upper 16 bits, minor in the lower 16; and
// the handles the families build their trees from.
#ifndef JXQOS_TC_HANDLE_H
#define JXQOS_TC_HANDLE_H

#include <cstdint>

namespace jxqos {

constexpr uint32_t tc_major(uint32_t handle) { return handle >> 16; }
constexpr uint32_t tc_minor(uint32_t handle) { return handle & 0xffffu; }
constexpr uint32_t tc_handle(uint32_t major, uint32_t minor)
{
    return (major << 16) | (minor & 0xffffu);
}

inline constexpr uint32_t kRootParent = 0xffffffffu;

struct QosHandles {
    uint32_t main = tc_handle(0x2, 0);
    uint32_t inner = tc_handle(0x10, 0);
    uint32_t leaf_base = tc_handle(0x100, 0);
    uint32_t clsact = tc_handle(0xffff, 0xfff1);
    uint32_t egress_hook = tc_handle(0xffff, 0xfff3);
};
inline constexpr QosHandles default_handles{};

}  // namespace jxqos

#endif
