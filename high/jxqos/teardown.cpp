// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <array>
#include <cstring>

#include "device_lock.h"
#include "guest.h"
#include "operations.h"
#include "results.h"
#include "tc_script.h"
#include "tzocsock/tzocsock.h"

namespace jxqos {
namespace {

constexpr std::size_t kTeardownBufferSize = 128;

// Deleted in this order; each command runs whatever the others returned.
constexpr std::array<const char *, 3> kQdiscsDeleted{"root", "ingress", "clsact"};

// The ingress and clsact qdiscs may simply be absent, which tc reports with
// exit code 2. Only the command's own last word counts: a device named
// "ingress0" does not make a failed root deletion a success. The search runs
// on the line's tail, so it needs nothing of cstr_strrstr beyond "found".
bool absent_qdisc_tolerated(const char *cmdline)
{
    const std::size_t len = std::strlen(cmdline);
    for (const char *word : {"ingress", "clsact"}) {
        const std::size_t word_len = std::strlen(word);
        if (len <= word_len)
            continue;
        const char *last_word = cmdline + (len - word_len - 1);
        if (last_word[0] == ' ' && cstr_strrstr(last_word, word) != nullptr)
            return true;
    }
    return false;
}

}  // namespace

int run_teardown_command(const char *cmdline)
{
    const auto status = static_cast<uint32_t>(run_command(cmdline));
    if ((status & 0x7fu) == 0) {
        const int exit_code = static_cast<int>((status >> 8) & 0xffu);
        if (exit_code == 2 && absent_qdisc_tolerated(cmdline))
            return 0;
        return exit_code;
    }
    const uint32_t low16 = status & 0xffffu;
    if (low16 >= 1 && low16 <= 255)
        return kInterrupted;
    if ((status & 0xffu) == 0x7fu && ((status >> 8) & 0xffu) != 0)
        return kInterrupted;
    return kInvalid;
}

int teardown(const char *dev)
{
    if (!valid_device_name(dev))
        return kInvalid;
    // Another process's setup of the device must not lose its scripts midway:
    // without the lock nothing is removed or run. Only where /var is missing
    // or read-only, so that no one can write or run a script there, do the
    // deletions still run, so that the shaping comes down.
    DeviceHold hold;
    if (const int rc = hold.take(dev); rc != 0 && !(rc == kNoScript && script_dir_unwritable()))
        return rc;
    remove_device_files(dev);
    // The first failure in the order of the deletions is the result.
    char buf[kTeardownBufferSize];
    int result = 0;
    for (const char *qdisc : kQdiscsDeleted) {
        format_text(buf, sizeof buf, "tc qdisc del dev %s %s", dev, qdisc);
        const int deleted = run_teardown_command(buf);
        if (result == 0)
            result = deleted;
    }
    reset_guest_filter_flags(dev);
    return result;
}

}  // namespace jxqos
