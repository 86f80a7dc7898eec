/* SPDX-License-Identifier: MIT */
// Helpers shared by the unit tests.
#ifndef JXQOS_TESTS_UNIT_SUPPORT_H
#define JXQOS_TESTS_UNIT_SUPPORT_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "device_lock.h"
#include "fakes/fake_platform.h"
#include "guest.h"
#include "jxqos/jxqos.h"
#include "support/private_var.h"
#include "tc_script.h"

namespace unit {

// What a writer prints, and its result.
struct Written {
    int result;
    std::string text;
};

inline Written capture(const std::function<int(jxqos::ScriptStream *)> &write)
{
    const int fd = memfd_create("script", MFD_CLOEXEC);
    jxqos::ScriptStream stream(fd);
    const int result = write(&stream);
    static_cast<void>(stream.flush());  // failed when a line failed: the result says so
    std::string text(static_cast<std::size_t>(stream.written()), '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
    return Written{result, text};
}

// A stream whose descriptor refused a write (the read end of a pipe), as a
// full /var would: every print after that fails.
class FailedStream {
public:
    FailedStream() : fds_(pipe_ends()), stream_(fds_.first)
    {
        EXPECT_GT(jxqos::script_printf(&stream_, "qdisc add dev eth0 clsact\n"), 0);
        EXPECT_EQ(stream_.flush(), -1);
    }
    FailedStream(const FailedStream &) = delete;
    FailedStream &operator=(const FailedStream &) = delete;
    ~FailedStream()
    {
        close(fds_.first);
        close(fds_.second);
    }
    jxqos::ScriptStream *get() { return &stream_; }

private:
    static std::pair<int, int> pipe_ends()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        return {fds[0], fds[1]};
    }

    std::pair<int, int> fds_;
    jxqos::ScriptStream stream_;
};

// The guest filter flags kept for a device as {v4, v6}; {0, 0} when none are.
inline std::pair<int, int> guest_flags(const char *dev)
{
    const jxqos::GuestFilterFlags *flags = jxqos::guest_filter_flags(dev);
    return flags != nullptr ? std::pair<int, int>{flags->v4_installed, flags->v6_installed}
                            : std::pair<int, int>{0, 0};
}

// As if tc had accepted guest filters of both families on the device.
inline void mark_guest_filters(const char *dev)
{
    jxqos::GuestFilterFlags &flags = jxqos::guest_info.filters[0];
    std::snprintf(flags.dev, sizeof flags.dev, "%s", dev);
    flags.v4_installed = 1;
    flags.v6_installed = 1;
}

// The user an attacker runs as: nobody.
inline constexpr uid_t kOtherUser = 65534;

// Runs body in a forked child (as kOtherUser when other_user is set, with
// saved ids too, so it cannot get root back) and tells whether it returned
// true. The child leaves through _exit, past the test framework.
inline bool in_child(const std::function<bool()> &body, bool other_user = false)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (other_user && (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                           setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))
            _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

inline bool as_other_user(const std::function<bool()> &body) { return in_child(body, true); }

// Another uid exists only for a root that is really root, not one mapped
// into a user namespace.
inline bool can_be_other_user()
{
    return in_child([] { return true; }, true);
}

// A lock wait bound short enough for tests of what happens at the bound.
class ShortLockWait {
public:
    explicit ShortLockWait(unsigned ms) { jxqos::lock_wait_shortened_ms = ms; }
    ~ShortLockWait() { jxqos::lock_wait_shortened_ms = 0; }
    ShortLockWait(const ShortLockWait &) = delete;
    ShortLockWait &operator=(const ShortLockWait &) = delete;
};

// Every test starts from the state at load: empty /var, empty queue lists,
// no guest prefixes, nothing programmed in the fake platform.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { reset_library(); }
    void TearDown() override { reset_library(); }

    static void reset_library()
    {
        jxqos_wanqueues_flush();
        jxqos_ingqueues_flush();
        jxqos::guest_info = jxqos::GuestInfo{};
        jxqos::tc_not_started = false;  // operations called here directly are never logged
        testsupport::clear_var();
        chmod("/var", 0755);
        fake::reset();
    }
};

// Names in /var, sorted.
inline std::vector<std::string> var_names()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/var"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace unit

#endif
