// SPDX-License-Identifier: MIT
// The device lock: what stands at its path, how long and how fairly a caller
// waits, and that the file held is the one at the path.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_lock.h"
#include "jxqos/jxqos.h"
#include "operations.h"
#include "profiles/cake.h"
#include "results.h"
#include "unit_support.h"

namespace {

using unit::var_names;

using namespace jxqos;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::file_exists;
using testsupport::file_text;

constexpr const char *kLock = "/var/tc-eth0.lock";

class LockTest : public unit::LibraryTest {};

// Another process, started with body and waited for until body calls
// ready(); ended (SIGKILL) and reaped at the end of the test.
class OtherProcess {
public:
    explicit OtherProcess(const std::function<void(const std::function<void()> &ready)> &body)
    {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_fds[0]);
            body([&] {
                if (write(pipe_fds[1], "r", 1) != 1)
                    _exit(3);
            });
            _exit(0);
        }
        close(pipe_fds[1]);
        char byte;
        ready_ = read(pipe_fds[0], &byte, 1) == 1;
        close(pipe_fds[0]);
    }
    ~OtherProcess()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;
    bool ready() const { return pid_ > 0 && ready_; }
    // Waits for the process to end by itself.
    void join()
    {
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

void pause_ms(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

int open_and_lock(const char *path, int operation)
{
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && flock(fd, operation) == 0 ? fd : -1;
}

int cake_change_eth0() { return cake_change<kEgressCake>("eth0", 1000, 0); }

// Every kind of thing a root process can remove that someone may put at the
// lock path is replaced by the library's own lock: a plain file of root's,
// 0600, one nobody else can open and hold. The victim a link names stays as
// it was, no temporary file is left, and the step runs under the new lock.
// A 0644 file of root's (made by touch, say) counts as planted: any user may
// hold it with a shared flock for ever.
TEST_F(LockTest, EveryPlantAtTheLockPathIsReplaced)
{
    constexpr const char *kVictim = "/var/victim";
    struct Plant {
        const char *name;
        std::function<bool()> plant;
    };
    // The shared flock on root's 0644 file is held to the end of the test.
    struct Holder {
        int fd = -1;
        ~Holder()
        {
            if (fd >= 0)
                close(fd);
        }
    } holder;
    const std::vector<Plant> plants = {
        {"symlink", [] { return symlink(kVictim, kLock) == 0; }},
        {"dangling symlink", [] { return symlink("/var/created", kLock) == 0; }},
        {"hard link to another file", [] { return link(kVictim, kLock) == 0; }},
        {"fifo", [] { return mkfifo(kLock, 0666) == 0; }},
        {"socket", [] { return testsupport::bind_socket(kLock) == 0; }},
        {"empty directory", [] { return mkdir(kLock, 0777) == 0; }},
        {"another user's file",
         [] {
             return close(open(kLock, O_CREAT | O_WRONLY, 0666)) == 0 &&
                    chown(kLock, 65534, 65534) == 0;
         }},
        {"root's 0644 file held by a shared flock",
         [&holder] {
             holder.fd = open(kLock, O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
             return holder.fd >= 0 && fchmod(holder.fd, 0644) == 0 &&
                    flock(holder.fd, LOCK_SH) == 0;
         }},
        {"root's 0640 file",
         [] {
             return close(open(kLock, O_CREAT | O_RDONLY, 0640)) == 0 && chmod(kLock, 0640) == 0;
         }},
    };
    const unit::ShortLockWait short_wait(300);  // a lock wrongly waited for fails the step
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.name);
        reset_library();
        std::FILE *victim = std::fopen(kVictim, "w");
        ASSERT_NE(victim, nullptr);
        std::fputs("precious\n", victim);
        std::fclose(victim);
        struct stat planted {};
        ASSERT_TRUE(p.plant()) << std::strerror(errno);
        ASSERT_EQ(lstat(kLock, &planted), 0);

        alarm(10);  // a blocking open ends the test instead of hanging it
        EXPECT_EQ(cake_change_eth0(), 0);
        alarm(0);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].held, std::vector<std::string>{"tc-eth0.lock"});
        EXPECT_EQ(file_text(kVictim), "precious\n");
        EXPECT_FALSE(file_exists("/var/created"));
        struct stat st {};
        ASSERT_EQ(lstat(kLock, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(st.st_ino, planted.st_ino);
        EXPECT_EQ(var_names(),
                  (std::vector<std::string>{"tc-eth0.change", "tc-eth0.lock", "victim"}));
    }
}

// A directory with something in it cannot be removed: every step of the
// device fails with -19, the teardown too, with nothing written, removed or
// run, and nothing of it is lost.
TEST_F(LockTest, NonEmptyDirectoryAtTheLockPathFailsTheStep)
{
    ASSERT_EQ(mkdir(kLock, 0755), 0);
    ASSERT_EQ(close(open("/var/tc-eth0.lock/kept", O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(close(open("/var/tc-eth0.setup", O_CREAT | O_WRONLY, 0644)), 0);
    EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    EXPECT_EQ(fake::log_messages(),
              std::vector<std::string>{"jxqos_setup: sw egress on (eth0) failed: (-19)"});
    EXPECT_EQ(teardown("eth0"), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_TRUE(file_exists("/var/tc-eth0.lock/kept"));
    EXPECT_EQ(var_names(), (std::vector<std::string>{"tc-eth0.lock", "tc-eth0.setup"}));
}

// The lock's mode is 0600 whatever the umask. A file of root's with fewer
// bits is the lock and gets its mode; one with more (which someone may have
// opened meanwhile) is replaced.
TEST_F(LockTest, LockFileIs0600WhateverTheUmaskAndTheModeBefore)
{
    struct Case {
        mode_t before;  // 0: no lock file yet
        mode_t umask;
        bool same_file;
    };
    const Case cases[] = {
        {0, 0000, false},    {0, 0077, false},    {0, 0777, false},     {0600, 0777, true},
        {0400, 0022, true},  {0200, 0000, true},  {0000, 0000, true},   {0644, 0022, false},
        {0606, 0000, false}, {0700, 0000, false}, {04600, 0000, false},
    };
    const mode_t saved = umask(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "before " << c.before << " umask " << c.umask);
        reset_library();
        struct stat before {};
        if (c.before != 0 || c.same_file) {
            umask(0);
            ASSERT_EQ(close(open(kLock, O_CREAT | O_WRONLY, 0600)), 0);
            ASSERT_EQ(chmod(kLock, c.before), 0);
            ASSERT_EQ(stat(kLock, &before), 0);
        }
        umask(c.umask);
        EXPECT_EQ(cake_change_eth0(), 0);
        umask(0);
        struct stat st {};
        ASSERT_EQ(stat(kLock, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (c.before != 0 || c.same_file) {
            EXPECT_EQ(st.st_ino == before.st_ino, c.same_file);
        }
        EXPECT_EQ(fake::batch_runs().size(), 1u);
    }
    umask(saved);
}

// A second name for the lock (a user's hard link where the kernel allows
// it) makes it no less the lock: it is never removed while another process
// holds it, and the caller waits for that hold.
TEST_F(LockTest, LockWithASecondNameIsStillTheLock)
{
    ASSERT_EQ(close(open(kLock, O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(link(kLock, "/var/other-name"), 0);
    struct stat before {};
    ASSERT_EQ(stat(kLock, &before), 0);
    OtherProcess holder([](const std::function<void()> &ready) {
        if (open_and_lock(kLock, LOCK_EX) < 0)
            _exit(1);
        ready();
        pause_ms(300);
    });
    ASSERT_TRUE(holder.ready());
    const auto start = Clock::now();
    EXPECT_EQ(cake_change_eth0(), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(250)) << "ran while the other process held it";
    struct stat st {};
    ASSERT_EQ(stat(kLock, &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_nlink, 2u);
}

// The flock is taken on the file that was at the path when opened: when
// another caller replaced it meanwhile, and holds the new one, the waiter
// takes the new one in turn instead of running beside its holder.
TEST_F(LockTest, TheFileLockedIsTheOneAtThePath)
{
    OtherProcess other([](const std::function<void()> &ready) {
        const int old_lock = open_and_lock(kLock, LOCK_EX);
        if (old_lock < 0)
            _exit(1);
        ready();
        pause_ms(100);  // the caller now waits on old_lock
        const int new_lock = open_and_lock("/var/new.lock", LOCK_EX);
        if (new_lock < 0 || rename("/var/new.lock", kLock) != 0)
            _exit(1);
        close(old_lock);
        pause_ms(400);
        close(new_lock);
        pause_ms(1000);
    });
    ASSERT_TRUE(other.ready());
    const auto start = Clock::now();
    EXPECT_EQ(cake_change_eth0(), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(450)) << "ran beside the new lock's holder";
    ASSERT_EQ(fake::batch_runs().size(), 1u);
}

// What stands at the lock path once the flock is had is checked without
// following it: a symlink put there to the file held is not the lock (anyone
// could rename the file away and hold it under another name), so it is
// replaced, and the step runs under a lock file at the path itself.
TEST_F(LockTest, ASymlinkToTheHeldFileIsNotTheLock)
{
    OtherProcess other([](const std::function<void()> &ready) {
        const int held = open_and_lock(kLock, LOCK_EX);
        if (held < 0)
            _exit(1);
        ready();
        pause_ms(200);  // the caller now waits on the file at the path
        if (rename(kLock, "/var/moved.lock") != 0 || symlink("/var/moved.lock", kLock) != 0)
            _exit(1);
        close(held);
        pause_ms(1000);
    });
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(cake_change_eth0(), 0);
    ASSERT_EQ(fake::batch_runs().size(), 1u);
    EXPECT_EQ(fake::batch_runs()[0].held, std::vector<std::string>{"tc-eth0.lock"});
    struct stat st {};
    ASSERT_EQ(lstat(kLock, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(file_exists("/var/moved.lock"));
}

// A caller killed while it replaced a plant at the lock path leaves its new
// lock file at the replacement's name. The next caller that finds a plant
// there removes it, and so does a teardown; what someone holds (a caller on
// its way to put it in place) or what is not a lock file of the library's
// stays.
TEST_F(LockTest, ReplacementLeftByAKilledCallerIsRemoved)
{
    constexpr const char *kReplacement = "/var/tc-eth0.lock:new";
    struct Case {
        const char *name;
        bool held;
        std::function<bool()> make;
        int (*call)();
        bool removed;
    };
    auto lock_file = [] { return close(open(kReplacement, O_CREAT | O_WRONLY, 0600)) == 0; };
    auto flush = [] { return teardown("eth0"); };
    const std::vector<Case> cases = {
        {"stale lock file, next step", false, lock_file, cake_change_eth0, true},
        {"stale lock file, teardown", false, lock_file, flush, true},
        {"lock file someone holds", true, lock_file, cake_change_eth0, false},
        {"symlink", false, [] { return symlink("/var/victim", kReplacement) == 0; },
         cake_change_eth0, false},
        {"0644 file", false,
         [] {
             return close(open(kReplacement, O_CREAT | O_WRONLY, 0644)) == 0 &&
                    chmod(kReplacement, 0644) == 0;
         },
         cake_change_eth0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        ASSERT_TRUE(c.make()) << std::strerror(errno);
        ASSERT_EQ(symlink("/var/victim", kLock), 0);  // the plant the killed caller replaced
        std::unique_ptr<OtherProcess> holder;
        if (c.held) {
            holder = std::make_unique<OtherProcess>([](const std::function<void()> &ready) {
                if (open_and_lock(kReplacement, LOCK_EX) < 0)
                    _exit(1);
                ready();
                pause_ms(10000);
            });
            ASSERT_TRUE(holder->ready());
        }
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(file_exists(kReplacement), !c.removed);
        struct stat st {};
        ASSERT_EQ(lstat(kLock, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

// Two callers that find a plant at the lock path at once both replace it.
// The second one's exchange brings out the lock the first one just made and
// may hold: it is put back, never removed, so the two never both run. A race:
// run many times.
TEST_F(LockTest, TwoCallersReplacingOnePlantNeverRunSideBySide)
{
    constexpr int kRounds = 150;
    int overlaps = 0;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        reset_library();
        ASSERT_EQ(symlink("/var/elsewhere", kLock), 0);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::fflush(nullptr);
        pid_t callers[2];
        for (pid_t &pid : callers) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                char go;
                if (read(start[0], &go, 1) != 0)
                    _exit(4);
                fake::platform.run_marker = "/var/running";
                const int result = cake_change_eth0();
                _exit((fake::platform.overlaps != 0 ? 1 : 0) | (result != 0 ? 2 : 0));
            }
        }
        close(start[0]);
        close(start[1]);  // both go at once
        for (pid_t pid : callers) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            overlaps += (WEXITSTATUS(status) & 1) != 0 ? 1 : 0;
            failures += (WEXITSTATUS(status) & 2) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(overlaps, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(failures, 0);
}

// Short holds by another process, with a few milliseconds between them, do
// not shut a waiting caller out: it gets in at the first gap.
TEST_F(LockTest, ShortHoldsOfAnotherProcessDoNotStarveAWaiter)
{
    constexpr int kHoldMs = 30;
    constexpr int kGapMs = 3;
    ASSERT_EQ(close(open(kLock, O_CREAT | O_WRONLY, 0600)), 0);
    OtherProcess other([](const std::function<void()> &ready) {
        const int fd = open(kLock, O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        ready();
        for (;;) {
            pause_ms(kHoldMs);
            flock(fd, LOCK_UN);
            pause_ms(kGapMs);
            flock(fd, LOCK_EX);
        }
    });
    ASSERT_TRUE(other.ready());
    constexpr int kCalls = 12;
    int late = 0;
    for (int call = 0; call < kCalls; ++call) {
        const auto start = Clock::now();
        EXPECT_EQ(cake_change_eth0(), 0);
        if (Clock::now() - start > milliseconds(3 * (kHoldMs + kGapMs)))
            ++late;
        pause_ms(call * 7 % kHoldMs);  // a different point of the other's hold each time
    }
    EXPECT_LE(late, 1) << "calls that missed the first two gaps, of " << kCalls;
}

// A caller that waited for another process's hold reads the marker that
// hold left, not the one it saw while the hold lasted: after a hold that
// ended, the device's other scripts stay; after one whose holder died
// holding it, they are removed.
TEST_F(LockTest, AWaiterReadsTheMarkerTheLastHoldLeft)
{
    constexpr const char *kOtherKind = "/var/tc-eth0-tafilter.setup";
    struct Case {
        const char *name;
        bool ends;
    };
    for (const Case &c : {Case{"the hold ended", true}, Case{"its holder died", false}}) {
        SCOPED_TRACE(c.name);
        reset_library();
        std::FILE *earlier = std::fopen(kOtherKind, "w");
        ASSERT_NE(earlier, nullptr);
        std::fputs("filter add dev eth0 parent 10:0 tafilter action pass\n", earlier);
        std::fclose(earlier);
        OtherProcess other([&c](const std::function<void()> &ready) {
            const int fd = open_and_lock(kLock, LOCK_EX);
            if (fd < 0 || ftruncate(fd, 1) != 0)
                _exit(1);
            ready();
            pause_ms(50);
            if (c.ends && (ftruncate(fd, 0) != 0 || flock(fd, LOCK_UN) != 0))
                _exit(1);
            pause_ms(c.ends ? 10000 : 0);
        });
        ASSERT_TRUE(other.ready());
        EXPECT_EQ(cake_change_eth0(), 0);
        EXPECT_EQ(file_exists(kOtherKind), c.ends);
    }
}

// The bound of a wait: after it the step fails with -16, logged (with no
// lock held) like any failure, with nothing written, removed or run; once
// the lock is free the next call works as always. The shipped 5 s bound is
// proven against the shipped library (e2e).
TEST_F(LockTest, LockHeldTooLongFailsTheStepAndTouchesNothing)
{
    constexpr unsigned kBoundMs = 200;
    const unit::ShortLockWait short_wait(kBoundMs);
    const int holder = open_and_lock(kLock, LOCK_EX);  // another open file: as another process
    ASSERT_GE(holder, 0);
    std::FILE *older = std::fopen("/var/tc-eth0.setup", "w");
    ASSERT_NE(older, nullptr);
    std::fputs("older\n", older);
    std::fclose(older);

    const auto start = Clock::now();
    EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(kBoundMs));
    EXPECT_LT(waited, milliseconds(kBoundMs + 1000));
    EXPECT_EQ(fake::log_messages(),
              std::vector<std::string>{"jxqos_setup: sw egress on (eth0) failed: (-16)"});
    EXPECT_EQ(teardown("eth0"), kBusy);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_EQ(var_names(), (std::vector<std::string>{"tc-eth0.lock", "tc-eth0.setup"}));
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), "older\n");

    close(holder);
    EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    EXPECT_EQ(fake::batch_runs().size(), 2u);
}

}  // namespace
