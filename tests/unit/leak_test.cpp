// SPDX-License-Identifier: MIT
// What a step leaves in the caller's process and in /var, whatever stood at
// the lock's and the script's paths: no descriptor of its own (a daemon
// calls for months) and no temporary of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "operations.h"
#include "profiles/cake.h"
#include "results.h"
#include "unit_support.h"

namespace {

using unit::var_names;

using namespace jxqos;

constexpr const char *kLock = "/var/tc-eth0.lock";
constexpr const char *kLockNew = "/var/tc-eth0.lock:new";
constexpr const char *kScriptTemp = "/var/tc-eth0:script";
constexpr const char *kChange = "/var/tc-eth0.change";

class LeakTest : public unit::LibraryTest {};

int open_descriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

bool make_file(const char *path, mode_t mode, uid_t owner = 0)
{
    const int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, mode);
    return fd >= 0 && fchmod(fd, mode) == 0 && fchown(fd, owner, owner) == 0 && close(fd) == 0;
}

// A descriptor the test holds until its end (a flock of someone else's).
struct Held {
    int fd = -1;
    ~Held()
    {
        if (fd >= 0)
            close(fd);
    }
    bool lock(const char *path)
    {
        fd = open(path, O_RDWR | O_CLOEXEC);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
};

// Each case: what stands in /var before a change of eth0, the step's result
// and the names in /var after it. The descriptors open after the step are
// those open before it, and no temporary of the library's is left.
TEST_F(LeakTest, NoStepLeavesADescriptorOrATemporaryWhateverStandsInVar)
{
    Held held;
    struct Case {
        const char *name;
        std::function<bool()> plant;
        int result;
        std::vector<std::string> after;
    };
    const std::vector<std::string> done = {"tc-eth0.change", "tc-eth0.lock"};
    const std::vector<Case> cases = {
        {"nothing", [] { return true; }, 0, done},
        {"a symlink at the lock's path", [] { return symlink("/var/none", kLock) == 0; }, 0, done},
        {"an empty directory at the lock's path", [] { return mkdir(kLock, 0700) == 0; }, 0, done},
        {"a directory with an entry at the lock's path",
         [] { return mkdir(kLock, 0700) == 0 && make_file("/var/tc-eth0.lock/kept", 0600); },
         kNoScript,
         {"tc-eth0.lock"}},
        {"another user's file at the lock's path",
         [] { return make_file(kLock, 0600, unit::kOtherUser); }, 0, done},
        {"a plant, and the stale replacement of a caller killed replacing it",
         [] { return make_file(kLock, 0644) && make_file(kLockNew, 0600); }, 0, done},
        {"a replacement another caller holds",
         [&held] { return make_file(kLockNew, 0600) && held.lock(kLockNew); },
         0,
         {"tc-eth0.change", "tc-eth0.lock", "tc-eth0.lock:new"}},
        {"a lock another caller holds too long",
         [&held] { return make_file(kLock, 0600) && held.lock(kLock); },
         kBusy,
         {"tc-eth0.lock"}},
        {"root's fifo of mode 0600 at the lock's path", [] { return mkfifo(kLock, 0600) == 0; }, 0,
         done},
        {"a symlink at the script's path", [] { return symlink("/var/none", kChange) == 0; }, 0,
         done},
        {"a symlink at the script's path and a temporary a killed caller left beside it",
         [] { return symlink("/var/none", kChange) == 0 && make_file(kScriptTemp, 0644); }, 0,
         done},
        {"a hold that died midway, with its lock's replacement left",
         [] {
             return make_file(kLock, 0600) && truncate(kLock, 1) == 0 && make_file(kLockNew, 0600);
         },
         0, done},
        {"a directory at the script's path", [] { return mkdir(kChange, 0700) == 0; }, kNoScript,
         done},
        {"another user's file at the script's temporary name",
         [] { return make_file(kScriptTemp, 0644, unit::kOtherUser); },
         0,
         {"tc-eth0.change", "tc-eth0.lock", "tc-eth0:script"}},
    };
    const unit::ShortLockWait short_wait(100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        if (held.fd >= 0) {
            close(held.fd);
            held.fd = -1;
        }
        ASSERT_TRUE(c.plant()) << std::strerror(errno);
        const int before = open_descriptors();
        EXPECT_EQ((cake_change<kEgressCake>("eth0", 1000, 0)), c.result);
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(var_names(), c.after);
        struct stat st {};
        if (c.result == 0) {
            EXPECT_TRUE(lstat(kLock, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0);
        }
    }
}

// A teardown takes the same lock: after it, and after a setup that went
// through every script kind of a platform, nothing of the call stays open.
TEST_F(LeakTest, CallsThroughTheExportsLeaveNoDescriptor)
{
    const int before = open_descriptors();
    EXPECT_EQ(jxqos_setup(5, 1, 2, "eth0", nullptr, "ifb0", 10000, 18, 50000, 18), 0);
    EXPECT_EQ(jxqos_change(5, 1, 2, "eth0", nullptr, "ifb0", 20000, 18, 60000, 18), 0);
    EXPECT_EQ(jxqos_flush(5, 1, 2, "eth0", nullptr, "ifb0"), 0);
    EXPECT_EQ(open_descriptors(), before);
}

// A caller may run with some of 0 to 2 closed. A file the step opens then
// gets one of those numbers: the lock moves above them, the others are
// used and closed as any other, and the step leaves every one of them closed
// as it found it, whatever stood in /var.
TEST_F(LeakTest, ClosedStandardDescriptorsStayClosed)
{
    const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {0, 1}, {0, 1, 2}, {2}, {1, 2}};
    const std::vector<std::pair<const char *, std::function<bool()>>> plants = {
        {"nothing", [] { return true; }},
        {"another user's file at the lock's path and a stale replacement",
         [] { return make_file(kLock, 0600, unit::kOtherUser) && make_file(kLockNew, 0600); }},
        {"a symlink at the script's path and a temporary a killed caller left",
         [] { return symlink("/var/none", kChange) == 0 && make_file(kScriptTemp, 0644); }},
    };
    for (const auto &closed : closed_sets) {
        for (const auto &[name, plant] : plants) {
            SCOPED_TRACE(::testing::PrintToString(closed) + ", " + name);
            reset_library();
            ASSERT_TRUE(plant());
            EXPECT_TRUE(unit::in_child([&closed] {
                for (int fd : closed)
                    close(fd);
                const int before = open_descriptors();
                const bool ok = cake_change<kEgressCake>("eth0", 1000, 0) == 0 &&
                                fake::batch_runs().size() == 1 &&
                                fake::batch_runs()[0].inheritable ==
                                    std::vector<std::string>{"/var/tc-eth0.lock"};
                bool still_closed = true;
                for (int fd : closed)
                    still_closed = still_closed && fcntl(fd, F_GETFD) == -1 && errno == EBADF;
                return ok && still_closed && open_descriptors() == before &&
                       var_names() == std::vector<std::string>{"tc-eth0.change", "tc-eth0.lock"};
            }));
        }
    }
}

// A caller waiting for the lock sleeps between its tries: a router's CPU is
// not spent on a wait.
TEST_F(LeakTest, WaitingForTheLockTakesNoCpu)
{
    Held held;
    ASSERT_TRUE(make_file(kLock, 0600) && held.lock(kLock));
    const unit::ShortLockWait short_wait(300);
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    EXPECT_EQ((cake_change<kEgressCake>("eth0", 1000, 0)), kBusy);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 100.0);
}

}  // namespace
