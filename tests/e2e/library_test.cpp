// SPDX-License-Identifier: MIT
// The built libjxqos.so.1 with the real platform stand-ins and a fake tc
// program found first on PATH.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "jxqos_revisions.h"
#include "support/private_var.h"

namespace {

using testsupport::file_exists;
using testsupport::file_text;

constexpr const char *kTcLog = "/var/fake-tc.log";
constexpr const char *kStderrLog = "/var/stderr.log";

class LibraryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clear_var();
        static const std::string path = std::string(FAKE_TC_DIR) + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        setenv("FAKE_TC_LOG", kTcLog, 1);
        unsetenv("FAKE_TC_RULES");
        unsetenv("JXCONF_QOS_ENGINE");
        unsetenv("HULENV_HWREVISION");
        jxqos_wanqueues_flush();
        jxqos_ingqueues_flush();
        jxqos_set_guestnet_info(nullptr, nullptr);
    }

    // Runs call with the library's stderr going to a file; returns its result.
    template <typename Call>
    static int logged(Call call)
    {
        std::fflush(stderr);
        const int saved = dup(2);
        const int log = open(kStderrLog, O_CREAT | O_WRONLY | O_TRUNC, 0644);
        dup2(log, 2);
        close(log);
        const int result = call();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return result;
    }
};

TEST_F(LibraryEndToEnd, SetupChangeFlushOnTheGenericPlatform)
{
    EXPECT_EQ(jxqos_setup(5, 1, 2, "eth0", nullptr, "ifb0", 10000, 18, 50000, 8), 0);
    EXPECT_EQ(file_text(kTcLog),
              "$ tc -batch /var/tc-eth0.setup\n"
              "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 10000kbit plimoserv8 "
              "raw overhead 18 atm flows  no-ack-filter tzo-ack-clfy\n"
              "$ tc -batch /var/tc-eth0-tafilter.setup\n"
              "filter add dev eth0 parent 10:0 tafilter action pass\n"
              "$ tc -batch /var/tc-ifb0.setup\n"
              "qdisc add dev ifb0 handle 10:0 parent ffff:ffff cake bandwidth 50000kbit plimoserv8 "
              " overhead 8 atm dual-dsthost ingress no-ack-filter tzo-ack-clfy\n"
              "$ tc -batch /var/tc-ifb0-tafilter.setup\n"
              "filter add dev ifb0 parent 10:0 tafilter action pass\n");

    unlink(kTcLog);
    EXPECT_EQ(jxqos_change(5, 1, 2, "eth0", nullptr, "ifb0", 8000, 18, 40000, 8), 0);
    EXPECT_EQ(file_text(kTcLog),
              "$ tc -batch /var/tc-eth0.change\n"
              "qdisc change dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 8000kbit "
              "plimoserv8 raw overhead 18 atm flows  no-ack-filter tzo-ack-clfy\n"
              "$ tc -batch /var/tc-ifb0.change\n"
              "qdisc change dev ifb0 handle 10:0 parent ffff:ffff cake bandwidth 40000kbit "
              "plimoserv8  overhead 8 atm dual-dsthost ingress no-ack-filter tzo-ack-clfy\n");

    unlink(kTcLog);
    EXPECT_EQ(jxqos_flush(5, 1, 2, "eth0", nullptr, "ifb0"), 0);
    EXPECT_EQ(file_text(kTcLog),
              "$ tc qdisc del dev eth0 root\n$ tc qdisc del dev eth0 ingress\n"
              "$ tc qdisc del dev eth0 clsact\n$ tc qdisc del dev ifb0 root\n"
              "$ tc qdisc del dev ifb0 ingress\n$ tc qdisc del dev ifb0 clsact\n");
    for (const char *gone : {"/var/tc-eth0.setup", "/var/tc-eth0-tafilter.setup",
                             "/var/tc-eth0.change", "/var/tc-ifb0.setup", "/var/tc-ifb0.change"})
        EXPECT_FALSE(file_exists(gone)) << gone;
}

TEST_F(LibraryEndToEnd, StandInsChooseThePlatformFromTheEnvironment)
{
    // Line type 3 has no sets on the brcm platform, but has them on generic.
    setenv("JXCONF_QOS_ENGINE", "brcm", 1);
    EXPECT_EQ(jxqos_setup(3, 1, 1, "eth0", nullptr, "ifb0", 1000, 0, 1000, 0), 0);
    EXPECT_FALSE(file_exists(kTcLog));

    setenv("JXCONF_QOS_ENGINE", "none-of-them", 1);
    EXPECT_EQ(jxqos_setup(3, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 1000, 0), 0);
    EXPECT_TRUE(file_exists("/var/tc-eth0.setup"));

    // Revision group A has no sets for line type 5, whatever the engine says.
    testsupport::clear_var();
    setenv("JXCONF_QOS_ENGINE", "nss,ppe", 1);
    setenv("HULENV_HWREVISION", std::to_string(JXQOS_REV_A).c_str(), 1);
    EXPECT_EQ(jxqos_setup(5, 1, 1, "eth0", nullptr, "ifb0", 1000, 0, 1000, 0), 0);
    EXPECT_FALSE(file_exists(kTcLog));
}

TEST_F(LibraryEndToEnd, TcFailuresAreLoggedAndTheCallReturnsZero)
{
    setenv("FAKE_TC_RULES", "cake=1", 1);
    const int result =
        logged([] { return jxqos_setup(2, 1, 1, "eth0", nullptr, "ifb0", 1000, 0, 1000, 0); });
    EXPECT_EQ(result, 0);
    const std::string log = file_text(kStderrLog);
    EXPECT_NE(log.find("jxqos_setup: sw egress on (eth0) failed: (256)"), std::string::npos) << log;
    EXPECT_NE(log.find("jxqos_setup: sw ingress on (ifb0) failed: (256)"), std::string::npos)
        << log;
}

TEST_F(LibraryEndToEnd, TeardownToleratesAbsentIngressAndClsactOnly)
{
    setenv("FAKE_TC_RULES", "ingress=2;clsact=2", 1);
    EXPECT_EQ(logged([] { return jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr); }), 0);
    EXPECT_EQ(file_text(kStderrLog), "");

    setenv("FAKE_TC_RULES", "root=2", 1);
    logged([] { return jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr); });
    EXPECT_NE(file_text(kStderrLog).find("jxqos_flush: sw egress on (eth0) failed: (2)"),
              std::string::npos);
}

TEST_F(LibraryEndToEnd, MissingTcIsReportedNotHidden)
{
    setenv("PATH", "/nonexistent", 1);
    logged([] { return jxqos_setup(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0); });
    EXPECT_NE(file_text(kStderrLog).find("jxqos_setup: sw egress on (eth0) failed: (-1)"),
              std::string::npos)
        << file_text(kStderrLog);
}

// Two processes setting up the same device at once: every script a tc read
// must be exactly its own caller's whole script, never the other's, a mix of
// both or an empty file. The fake tc takes a moment before it reads, as a
// real one does with a large tree.
TEST_F(LibraryEndToEnd, TwoCallersOnOneDeviceEachRunTheirOwnWholeScript)
{
    constexpr int kCallers = 2;
    constexpr int kRounds = 25;
    constexpr uint32_t kQueues = 300;
    const std::string copies = "/var/copies";
    ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);

    // Line type 2, egress variant 2 is the llq tree: one line per WAN queue.
    auto fill_queues = [](int caller) {
        jxqos_wanqueues_flush();
        for (uint32_t id = 1; id <= kQueues; ++id)
            jxqos_wanqueues_add(id, 1 + id % 8, 10 + static_cast<uint32_t>(caller), 0, id == 1);
    };
    std::vector<std::string> expected;
    for (int caller = 0; caller < kCallers; ++caller) {
        fill_queues(caller);
        ASSERT_EQ(jxqos_setup(2, 2, 0, "eth0", nullptr, nullptr, 0, 0, 0, 0), 0);
        expected.push_back(file_text("/var/tc-eth0.setup"));
        ASSERT_GT(expected.back().size(), 10000u);
    }
    ASSERT_NE(expected[0], expected[1]);

    setenv("FAKE_TC_COPY_DIR", copies.c_str(), 1);
    setenv("FAKE_TC_DELAY_MS", "3", 1);
    unsetenv("FAKE_TC_LOG");
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            fill_queues(caller);
            close(start[1]);
            char go;
            if (read(start[0], &go, 1) != 0)
                _exit(3);
            for (int round = 0; round < kRounds; ++round) {
                if (jxqos_setup(2, 2, 0, "eth0", nullptr, nullptr, 0, 0, 0, 0) != 0)
                    _exit(1);
            }
            _exit(0);
        }
        callers.push_back(pid);
    }
    close(start[0]);
    close(start[1]);  // both start at once
    for (pid_t pid : callers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    unsetenv("FAKE_TC_COPY_DIR");

    int read_by[2] = {0, 0};
    for (const auto &entry : std::filesystem::directory_iterator(copies)) {
        const std::string name = entry.path().filename().string();
        const pid_t parent = std::stoi(name.substr(0, name.find('.')));
        const int caller = parent == callers[0] ? 0 : 1;
        ASSERT_TRUE(parent == callers[0] || parent == callers[1]) << name;
        ++read_by[caller];
        EXPECT_EQ(file_text(entry.path().string()), expected[static_cast<size_t>(caller)])
            << "tc of caller " << caller << " read another script";
    }
    EXPECT_EQ(read_by[0], kRounds);
    EXPECT_EQ(read_by[1], kRounds);
}

// A step's scripts of one device run as one: another process that waits for
// the device's lock gets it only after the caller's tree, guest filter and
// tafilter of the ingress split, never between two of them.
TEST_F(LibraryEndToEnd, AProcessWaitingForTheLockComesAfterTheWholeStep)
{
    const std::string run_log = "/var/runs.log";
    jxqos_set_guestnet_info("192.168.5.0/24", "2001:db8:5::/64");
    ASSERT_EQ(jxqos_ingqueues_add(1, 1, 60, 0, 1), 0);  // the default share
    ASSERT_EQ(jxqos_setup(2, 0, 3, "eth0", nullptr, "ifb0", 0, 0, 20000, 0), 0);

    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        // Waits (blocking, as the kernel wakes it the moment the lock is
        // free) from within the caller's first tc run on.
        while (!file_exists(run_log.c_str()))
            usleep(500);
        const int fd = open("/var/tc-ifb0.lock", O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0)
            _exit(1);
        const int log = open(run_log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (log < 0 || write(log, "waiter\n", 7) != 7)
            _exit(1);
        usleep(20000);
        _exit(0);
    }
    setenv("FAKE_TC_RUN_LOG", run_log.c_str(), 1);
    setenv("FAKE_TC_COPY_DIR", "/var", 1);  // for the delay only
    setenv("FAKE_TC_DELAY_MS", "30", 1);
    const int result = jxqos_setup(2, 0, 3, "eth0", nullptr, "ifb0", 0, 0, 20000, 0);
    unsetenv("FAKE_TC_RUN_LOG");
    unsetenv("FAKE_TC_COPY_DIR");
    unsetenv("FAKE_TC_DELAY_MS");
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(result, 0);

    const std::string me = std::to_string(getpid());
    EXPECT_EQ(file_text(run_log.c_str()), me + " -batch /var/tc-ifb0.setup\n" + me +
                                              " -batch /var/tc-ifb0-guestfilter.setup\n" + me +
                                              " -batch /var/tc-ifb0-tafilter.setup\nwaiter\n");
}

// The scripts root writes cannot be rewritten by another user between the
// write and the run: they are 0644 and root's own even with umask 0, and the
// lock file cannot even be opened by them.
TEST_F(LibraryEndToEnd, AnotherUserCanWriteNeitherScriptsNorTheLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const mode_t saved = umask(0);
    EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    umask(saved);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        for (const char *path : {"/var/tc-eth0.setup", "/var/tc-eth0-tafilter.setup"}) {
            if (open(path, O_WRONLY) >= 0 || errno != EACCES)
                _exit(1);
        }
        _exit(open("/var/tc-eth0.lock", O_RDONLY) >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// The shipped bound of a wait for another process's hold is 5 s, and its
// arithmetic is 64-bit: on a 32-bit router, milliseconds counted in 32 bits
// wrap after 24.8 days of uptime, and a waiter then gives up at once or
// never. The waiting caller runs in a time namespace whose monotonic clock
// passes 2^31 ms one to four seconds into the wait: the namespace's offset
// is whole seconds, and the caller may start up to two seconds late on a
// busy host (qemu-user under every other workflow). Where long has 64 bits
// no count wraps there: the test runs on the 32-bit targets (armhf among
// them).
TEST_F(LibraryEndToEnd, BoundOfFiveSecondsHoldsAcrossTwoToThe31Milliseconds)
{
    if (sizeof(long) != 4)
        GTEST_SKIP() << "the 32-bit targets prove the bound across 2^31 ms";
    constexpr int64_t kWrapMs = int64_t{1} << 31;
    constexpr int64_t kStartMs = kWrapMs - 3000;
    constexpr int kHolderGivesUpMs = 9000;  // a wait that never ends ends here
    const int holder = open("/var/tc-eth0.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    std::fflush(nullptr);
    const pid_t namespace_maker = fork();
    ASSERT_GE(namespace_maker, 0);
    if (namespace_maker == 0) {
        // The namespace's offset is set before its first process enters it.
        if (unshare(CLONE_NEWTIME) != 0)
            _exit(errno == EINVAL ? 10 : 11);
        const int64_t offset_s = (kStartMs - monotonic_ms()) / 1000;
        std::ofstream("/proc/self/timens_offsets") << "monotonic " << offset_s << " 0\n";
        const pid_t caller = fork();
        if (caller == 0) {
            const int64_t start = monotonic_ms();
            if (start < kStartMs - 1000 || start > kWrapMs - 1000) {
                std::ofstream("/var/waited") << "nothing: the caller started at " << start;
                _exit(12);
            }
            logged([] { return jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0); });
            const int64_t waited = monotonic_ms() - start;
            const bool busy = file_text(kStderrLog).find("sw egress on (eth0) failed: (-16)") !=
                              std::string::npos;
            std::ofstream("/var/waited") << waited;
            _exit(busy && waited >= 5000 && waited < 6500 ? 0 : 13);
        }
        int status = 0;
        _exit(caller > 0 && waitpid(caller, &status, 0) == caller && WIFEXITED(status)
                  ? WEXITSTATUS(status)
                  : 14);
    }
    int status = 0;
    for (int ms = 0; waitpid(namespace_maker, &status, WNOHANG) == 0; ms += 10) {
        if (ms == kHolderGivesUpMs)
            flock(holder, LOCK_UN);
        usleep(10000);
    }
    close(holder);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "this kernel has no time namespaces";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ", waited " << file_text("/var/waited") << " ms; "
        << file_text(kStderrLog);
    EXPECT_EQ(file_text(kTcLog), "<missing>") << "nothing ran";
}

}  // namespace
