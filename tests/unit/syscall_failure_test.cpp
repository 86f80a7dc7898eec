// SPDX-License-Identifier: MIT
// The device lock when the kernel refuses a call: a kernel or file system
// that cannot exchange names, a flock that fails outright, a mode that
// cannot be set. Each case runs in a child whose seccomp filter makes the
// one system call fail; the filter is written for x86-64 system call numbers,
// so elsewhere (the cross builds under qemu-user) the cases are skipped.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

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

class SyscallFailureTest : public unit::LibraryTest {};

// From now on every call of system call nr in this process fails with error.
bool fail_syscall([[maybe_unused]] long nr, [[maybe_unused]] int error)
{
#if defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xffff)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

bool filters_work()
{
    return unit::in_child([] { return fail_syscall(SYS_getppid, EPERM) && getppid() == -1; });
}

int open_descriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

bool plant_foreign_file()
{
    const int fd = open(kLock, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    return fd >= 0 && fchown(fd, unit::kOtherUser, unit::kOtherUser) == 0 && close(fd) == 0;
}

int change_eth0() { return cake_change<kEgressCake>("eth0", 1000, 0); }

// Where names cannot be exchanged (a kernel before 3.15 says ENOSYS, a file
// system without the exchange EINVAL), a plant at the lock's path is still
// replaced, by a plain rename, and an empty directory still removed.
TEST_F(SyscallFailureTest, PlantsAreReplacedWhereNamesCannotBeExchanged)
{
    if (!filters_work())
        GTEST_SKIP() << "no seccomp filter of x86-64 system calls here";
    const std::vector<std::pair<const char *, std::function<bool()>>> plants = {
        {"another user's file", plant_foreign_file},
        {"a symlink", [] { return symlink("/var/none", kLock) == 0; }},
        {"an empty directory", [] { return mkdir(kLock, 0700) == 0; }},
    };
    for (int error : {ENOSYS, EINVAL}) {
        for (const auto &[name, plant] : plants) {
            SCOPED_TRACE(std::string(name) + (error == ENOSYS ? ", ENOSYS" : ", EINVAL"));
            reset_library();
            ASSERT_TRUE(plant());
            EXPECT_TRUE(unit::in_child([error] {
                return fail_syscall(SYS_renameat2, error) && change_eth0() == 0 &&
                       fake::batch_runs().size() == 1;
            }));
            struct stat st {};
            EXPECT_TRUE(lstat(kLock, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                        (st.st_mode & 07777) == 0600);
            EXPECT_EQ(var_names(), (std::vector<std::string>{"tc-eth0.change", "tc-eth0.lock"}));
        }
    }
}

// A flock that fails for another reason than a holder (an I/O error, a file
// system without locks) fails the step at once with -19: it is no busy lock
// to wait for.
TEST_F(SyscallFailureTest, AFlockThatFailsOutrightIsNoWait)
{
    if (!filters_work())
        GTEST_SKIP() << "no seccomp filter of x86-64 system calls here";
    const unit::ShortLockWait short_wait(2000);
    EXPECT_TRUE(unit::in_child([] {
        if (!fail_syscall(SYS_flock, ENOLCK))
            return false;
        const auto start = std::chrono::steady_clock::now();
        const int result = change_eth0();
        const auto waited = std::chrono::steady_clock::now() - start;
        return result == kNoScript && waited < std::chrono::milliseconds(1000) &&
               fake::platform.runs.empty();
    }));
}

// A replacement whose mode cannot be set is removed and closed: the step
// fails with -19 and leaves the plant, and nothing of its own.
TEST_F(SyscallFailureTest, AReplacementWhoseModeCannotBeSetLeavesNothing)
{
    if (!filters_work())
        GTEST_SKIP() << "no seccomp filter of x86-64 system calls here";
    ASSERT_TRUE(plant_foreign_file());
    EXPECT_TRUE(unit::in_child([] {
        if (!fail_syscall(SYS_fchmod, EPERM))
            return false;
        const int before = open_descriptors();
        return change_eth0() == kNoScript && open_descriptors() == before &&
               var_names() == std::vector<std::string>{"tc-eth0.lock"} &&
               fake::platform.runs.empty();
    }));
    struct stat st {};
    EXPECT_TRUE(lstat(kLock, &st) == 0 && st.st_uid == unit::kOtherUser);
}

// The wait for a held lock lasts its whole bound, never a millisecond less,
// however late in a millisecond it began.
TEST_F(SyscallFailureTest, AWaitForAHeldLockLastsItsWholeBound)
{
    const int held = open(kLock, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    constexpr unsigned kBoundMs = 3;
    const unit::ShortLockWait short_wait(kBoundMs);
    auto shortest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 40; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(change_eth0(), kBusy);
        shortest = std::min(shortest, std::chrono::steady_clock::now() - start);
    }
    close(held);
    EXPECT_GE(shortest, std::chrono::milliseconds(kBoundMs));
}

}  // namespace
