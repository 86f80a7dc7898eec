/* SPDX-License-Identifier: MIT */
// The two signatures of profile operations, and the operations that are not
// a shaping family of their own: the no-op and the teardown.
#ifndef JXQOS_OPERATIONS_H
#define JXQOS_OPERATIONS_H

#include <cstdint>

namespace jxqos {

using SetupOp = int (*)(const char *dev, uint32_t rate, int32_t overhead);
using FlushOp = int (*)(const char *dev);

int noop_operation(const char *dev, uint32_t rate, int32_t overhead);
int noop_operation(const char *dev);

// Removes the device's script files and its root, ingress and clsact qdiscs,
// and clears the device's guest filter flags, under the device's lock. When
// the lock cannot be had, nothing is done and the lock's result is returned
// (kUntrusted, kBusy, kNoScript), except where /var is missing or read-only:
// there the three deletions still run.
int teardown(const char *dev);
// Runs one qdisc deletion and decodes its wait status.
int run_teardown_command(const char *cmdline);

}  // namespace jxqos

#endif
