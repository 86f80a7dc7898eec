/* SPDX-License-Identifier: MIT */
// What the library's operations return. Zero is success. A negative result is
// one of the codes below, each the negated errno it stands for, or the
// negative value of a print or of a runner that could not start tc.
//
// A positive result is tc's own answer: from a setup or change operation the
// raw wait status of "tc -batch" (exit code 1 is 256), from the teardown the
// decoded exit code of its "tc qdisc del" command (exit code 1 is 1).
#ifndef JXQOS_RESULTS_H
#define JXQOS_RESULTS_H

#include <cerrno>

namespace jxqos {

inline constexpr int kNoEntry = -ENOENT;     // no platform entry for the line type
inline constexpr int kInterrupted = -EINTR;  // a teardown command was ended by a signal
inline constexpr int kIoError = -EIO;        // a script did not reach its file whole
inline constexpr int kNoMemory = -ENOMEM;    // no memory for a queue entry
inline constexpr int kUntrusted = -EACCES;   // others may rename or remove files in /var
inline constexpr int kBadVariant = -EFAULT;  // a variant above 3
inline constexpr int kBusy = -EBUSY;         // busy: another process held the lock too long
inline constexpr int kNoScript = -ENODEV;    // a script file cannot be opened
inline constexpr int kInvalid = -EINVAL;     // an invalid value or a refused line

// Callers compare these numbers: they are the same on every router CPU.
static_assert(kNoEntry == -2 && kInterrupted == -4 && kIoError == -5 && kNoMemory == -12 &&
                  kUntrusted == -13 && kBadVariant == -14 && kBusy == -16 && kNoScript == -19 &&
                  kInvalid == -22,
              "the result codes keep their numbers");

}  // namespace jxqos

#endif
