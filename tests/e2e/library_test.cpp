// SPDX-License-Identifier: MIT
// The built libjxqos.so.1 with the real platform stand-ins and a fake tc
// program found first on PATH.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Line type 2, egress variant 2 is the llq tree: one line per WAN queue, so
// 300 queues make a script of several buffers. The weight tells two callers'
// trees apart; both are of the same length.
constexpr uint32_t kTreeQueues = 300;
void fill_tree_queues(uint32_t weight)
{
    jxqos_wanqueues_flush();
    for (uint32_t id = 1; id <= kTreeQueues; ++id)
        jxqos_wanqueues_add(id, 1 + id % 8, weight, 0, id == 1);
}
int tree_setup() { return jxqos_setup(2, 2, 0, "eth0", nullptr, nullptr, 0, 0, 0, 0); }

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

// No tc that can start (none on PATH, or one that is not executable): the
// record names that cause, with the result a caller always got: the
// runner's -1 from a setup or change, -22 from a flush. The flush still
// removes the device's scripts, as it does whatever its deletions answer:
// the next flush runs the same three deletions with or without them.
TEST_F(LibraryEndToEnd, TcThatCannotStartIsNamedInTheRecord)
{
    const std::string not_executable = "/var/bin";
    for (const char *path : {"/nonexistent", "/var/bin"}) {
        SCOPED_TRACE(path);
        testsupport::clear_var();
        ASSERT_EQ(mkdir(not_executable.c_str(), 0755), 0);
        std::ofstream(not_executable + "/tc") << "#!/bin/sh\nexit 0\n";
        ASSERT_EQ(chmod((not_executable + "/tc").c_str(), 0644), 0);
        const std::string saved = std::getenv("PATH");
        setenv("PATH", path, 1);
        const std::string log = [] {
            logged([] { return jxqos_setup(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0); });
            std::string text = file_text(kStderrLog);
            logged([] { return jxqos_change(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0); });
            text += file_text(kStderrLog);
            logged([] { return jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr); });
            return text + file_text(kStderrLog);
        }();
        setenv("PATH", saved.c_str(), 1);
        for (const char *record : {"jxqos_setup: tc could not be started on (eth0): (-1)",
                                   "jxqos_change: tc could not be started on (eth0): (-1)",
                                   "jxqos_flush: tc could not be started on (eth0): (-22)"})
            EXPECT_NE(log.find(record), std::string::npos) << record << " in\n" << log;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        EXPECT_FALSE(file_exists("/var/tc-eth0.setup"));
        EXPECT_FALSE(file_exists("/var/tc-eth0.change"));
    }
}

// Two processes setting up the same device at once: every script a tc read
// must be exactly its own caller's whole script, never the other's, a mix of
// both or an empty file. The fake tc takes a moment before it reads, as a
// real one does with a large tree.
TEST_F(LibraryEndToEnd, TwoCallersOnOneDeviceEachRunTheirOwnWholeScript)
{
    constexpr int kCallers = 2;
    constexpr int kRounds = 25;
    const std::string copies = "/var/copies";
    ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);

    auto fill_queues = [](int caller) { fill_tree_queues(10 + static_cast<uint32_t>(caller)); };
    std::vector<std::string> expected;
    for (int caller = 0; caller < kCallers; ++caller) {
        fill_queues(caller);
        ASSERT_EQ(tree_setup(), 0);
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
                if (tree_setup() != 0)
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

// Waits up to ten seconds for a file to appear.
bool appears(const std::string &path)
{
    for (int ms = 0; ms < 10000; ms += 2) {
        if (file_exists(path))
            return true;
        usleep(2000);
    }
    return false;
}

// A watchdog kills the caller (SIGKILL) while its tc is still reading a large
// script, and the next caller sets the device up anew right after: the
// orphaned tc reads its own caller's script to the end, whole and unchanged,
// and the next caller's setup succeeds once it has.
TEST_F(LibraryEndToEnd, ATcWhoseCallerWasKilledReadsItsOwnScriptWhole)
{
    const std::string copies = "/var/copies";
    ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);
    std::vector<std::string> trees;
    for (uint32_t weight : {10, 11}) {
        fill_tree_queues(weight);
        ASSERT_EQ(tree_setup(), 0);
        trees.push_back(file_text("/var/tc-eth0.setup"));
    }
    ASSERT_EQ(trees[0].size(), trees[1].size());
    ASSERT_GT(trees[0].size(), 10000u);

    std::fflush(nullptr);
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        fill_tree_queues(10);
        setenv("FAKE_TC_COPY_DIR", copies.c_str(), 1);
        setenv("FAKE_TC_READ_CHUNK_MS", "3", 1);
        unsetenv("FAKE_TC_LOG");
        tree_setup();
        _exit(0);
    }
    ASSERT_TRUE(appears(copies + "/opened"));
    kill(killed, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the caller ended before its tc had read the script";

    fill_tree_queues(11);
    EXPECT_EQ(tree_setup(), 0);
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), trees[1]);
    std::string read;
    for (int ms = 0; ms < 10000 && read.empty(); ms += 2) {
        for (const auto &entry : std::filesystem::directory_iterator(copies)) {
            if (entry.path().filename() != "opened")
                read = file_text(entry.path().string());
        }
        usleep(2000);
    }
    EXPECT_EQ(read, trees[0]) << "the orphaned tc read another script or a mix";
}

// Whether one of the programs listed in file, one pid a line, has path open.
bool one_has_open(const std::string &file, const std::string &path)
{
    std::ifstream in(file);
    for (long pid = 0; in >> pid;) {
        std::error_code ec;
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto &entry : std::filesystem::directory_iterator(fds, ec)) {
            if (std::filesystem::read_symlink(entry.path(), ec) == path)
                return true;
        }
    }
    return false;
}

// Kills the programs whose pids are listed in file, one a line.
void kill_listed(const std::string &file)
{
    std::ifstream in(file);
    for (long pid = 0; in >> pid;) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
}

// A program that shares the lock's open file description outlives the call:
// one that tc left running, or one that another thread of the caller started
// while tc ran. Neither keeps the lock: the next setup of the device, from
// this process and from another, neither waits out the five seconds nor
// logs -16. (A tc whose caller was killed still keeps it: see above.)
TEST_F(LibraryEndToEnd, AProgramThatOutlivesTheHoldKeepsNoLock)
{
    const std::string pids = "/var/lingering.pids";
    struct Case {
        const char *name;
        void (*prepare)();
        bool thread_starts_one;
    };
    const Case cases[] = {
        {"tc leaves a program running", [] { setenv("FAKE_TC_LINGER_MS", "30000", 1); }, false},
        {"another thread starts one while tc runs",
         [] { setenv("FAKE_TC_WAIT_FOR", "/var/copies/started", 1); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clear_var();
        ASSERT_EQ(mkdir("/var/copies", 0755), 0);
        setenv("FAKE_TC_LINGER_PIDS", pids.c_str(), 1);
        c.prepare();
        std::thread starter;
        if (c.thread_starts_one) {
            starter = std::thread([&pids] {
                if (!appears("/var/copies/started.waiting"))
                    return;
                char sleep_arg[] = "30";
                char program[] = "sleep";
                char *argv[] = {program, sleep_arg, nullptr};
                pid_t pid = -1;
                if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0)
                    std::ofstream(pids, std::ios::app) << pid << "\n";
                std::ofstream("/var/copies/started") << "";  // tc goes on
            });
        }
        EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
        if (starter.joinable())
            starter.join();
        for (const char *name : {"FAKE_TC_LINGER_MS", "FAKE_TC_WAIT_FOR"})
            unsetenv(name);
        ASSERT_TRUE(one_has_open(pids, "/var/tc-eth0.lock"))
            << "no program that outlived the call shares the lock";

        const auto started = std::chrono::steady_clock::now();
        const int here =
            logged([] { return jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 2000, 0, 0, 0); });
        EXPECT_EQ(here, 0);
        EXPECT_EQ(file_text(kStderrLog), "") << "from this process";
        std::fflush(nullptr);
        const pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            const int rc = logged([] { return jxqos_flush(5, 1, 0, "eth0", nullptr, nullptr); });
            _exit(rc == 0 && file_text(kStderrLog).empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "from another process: " << file_text(kStderrLog);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        kill_listed(pids);
    }
}

// The kernel ends a caller whose script passes its file size limit
// (RLIMIT_FSIZE, SIGXFSZ at its default) in the middle of writing it. The
// lock file tells that its hold never finished, and the next setup, change
// or flush of the device leaves neither the torn script nor anything else of
// the killed caller's behind: the setup script is the new setup's whole one,
// or gone.
TEST_F(LibraryEndToEnd, ACallerKilledWhileWritingLeavesNeitherATornScriptNorATemporary)
{
    struct Next {
        const char *name;
        int (*call)();
        bool writes_setup;
    };
    const Next nexts[] = {
        {"setup", tree_setup, true},
        {"change", [] { return jxqos_change(2, 1, 0, "eth0", nullptr, nullptr, 2000, 0, 0, 0); },
         false},
        {"flush", [] { return jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr); }, false},
    };
    auto lock_size = [] {
        struct stat st {};
        return stat("/var/tc-eth0.lock", &st) == 0 ? st.st_size : -1;
    };
    for (const Next &next : nexts) {
        SCOPED_TRACE(next.name);
        testsupport::clear_var();
        fill_tree_queues(10);
        ASSERT_EQ(tree_setup(), 0);
        const std::string whole = file_text("/var/tc-eth0.setup");

        std::fflush(nullptr);
        const pid_t killed = fork();
        ASSERT_GE(killed, 0);
        if (killed == 0) {
            const rlimit no_core{0, 0};
            const rlimit one_buffer{4096, 4096};
            setrlimit(RLIMIT_CORE, &no_core);
            signal(SIGXFSZ, SIG_DFL);
            fill_tree_queues(11);
            setrlimit(RLIMIT_FSIZE, &one_buffer);
            tree_setup();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_EQ(lock_size(), 1) << "the hold ended";

        EXPECT_EQ(next.call(), 0);
        EXPECT_EQ(file_text("/var/tc-eth0.setup"), next.writes_setup ? whole : "<missing>");
        EXPECT_EQ(lock_size(), 0);
        for (const auto &entry : std::filesystem::directory_iterator("/var")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.ends_with(".setup") || name.ends_with(".change") ||
                        name.ends_with(".lock") || name == "fake-tc.log")
                << name << " left behind";
        }
    }
}

// The usual daemon's SIGCHLD handler: it reaps every child that has ended.
volatile sig_atomic_t handler_runs = 0;
void reap_children(int)
{
    const int saved = errno;
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    handler_runs = handler_runs + 1;
    errno = saved;
}

// The handler installed (without SA_RESTART, as many daemons do) for the
// life of the object.
class ReapingHandler {
public:
    ReapingHandler()
    {
        struct sigaction action {};
        action.sa_handler = reap_children;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, &saved_);
    }
    ~ReapingHandler() { sigaction(SIGCHLD, &saved_, nullptr); }
    ReapingHandler(const ReapingHandler &) = delete;
    ReapingHandler &operator=(const ReapingHandler &) = delete;

private:
    struct sigaction saved_ {};
};

// This process and a spinning one share one CPU: a tc that exits at once has
// often ended before its caller gets the CPU back, so the caller's handler
// runs before the runner waits.
class LoadedCore {
public:
    LoadedCore()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
        std::fflush(nullptr);
        spinner_ = fork();
        if (spinner_ == 0) {
            for (;;)
                asm volatile("" ::: "memory");
        }
    }
    ~LoadedCore()
    {
        kill(spinner_, SIGKILL);
        waitpid(spinner_, nullptr, 0);
        sched_setaffinity(0, sizeof saved_, &saved_);
    }
    LoadedCore(const LoadedCore &) = delete;
    LoadedCore &operator=(const LoadedCore &) = delete;

private:
    cpu_set_t saved_{};
    pid_t spinner_ = -1;
};

// A caller whose SIGCHLD handler reaps children loses no tc status to it:
// hundreds of setups whose tc exits 0 log nothing, a tc that exits 1 is
// reported as 256 and a flush's deletion as 1, and the handler still sees
// the signals once the calls are over.
TEST_F(LibraryEndToEnd, AReapingSigchldHandlerTakesNoStatusFromTheLibrary)
{
    constexpr int kSetups = 1000;
    unsetenv("FAKE_TC_LOG");  // tc exits at once
    const LoadedCore core;
    const ReapingHandler handler;
    handler_runs = 0;
    logged([] {
        for (int i = 0; i < kSetups; ++i)
            jxqos_setup(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0);
        return 0;
    });
    EXPECT_EQ(file_text(kStderrLog), "");
    EXPECT_GT(handler_runs, 0);

    struct Case {
        const char *rules;
        int (*call)();
        const char *record;
    };
    const Case cases[] = {
        {"cake=1", [] { return jxqos_setup(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0); },
         "jxqos_setup: sw egress on (eth0) failed: (256)"},
        {"root=1", [] { return jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr); },
         "jxqos_flush: sw egress on (eth0) failed: (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        setenv("FAKE_TC_RULES", c.rules, 1);
        EXPECT_EQ(logged(c.call), 0);
        const std::string log = file_text(kStderrLog);
        EXPECT_EQ(log.substr(0, log.find(" (jxqos.cpp")), c.record) << log;
    }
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
// arithmetic is 64-bit on every CPU: milliseconds counted in a signed 32-bit
// number wrap at 2^31 (24.8 days of uptime), in an unsigned one at 2^32, and a
// waiter then gives up at once or never. Each waiting caller runs in a time
// namespace whose monotonic clock passes its wrap point one to four seconds
// into the wait: the namespace's offset is whole seconds, and the caller may
// start up to two seconds late on a busy host (qemu-user under every other
// workflow). Both wait at once, each for its own device's lock.
TEST_F(LibraryEndToEnd, BoundOfFiveSecondsHoldsAcrossBothWrapsOf32BitMilliseconds)
{
    constexpr int kHolderGivesUpMs = 9000;  // a wait that never ends ends here
    struct Wrap {
        const char *dev;
        int64_t wrap_ms;
    };
    constexpr Wrap kWraps[] = {{"eth0", int64_t{1} << 31}, {"eth1", int64_t{1} << 32}};
    std::vector<int> holders;
    for (const Wrap &w : kWraps) {
        const std::string lock = std::string("/var/tc-") + w.dev + ".lock";
        holders.push_back(open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_GE(holders.back(), 0);
        ASSERT_EQ(flock(holders.back(), LOCK_EX), 0);
    }

    // The result of one waiter: the exit code of its namespace's maker.
    auto start_waiter = [](const Wrap &w) {
        std::fflush(nullptr);
        const pid_t namespace_maker = fork();
        if (namespace_maker != 0)
            return namespace_maker;
        // The namespace's offset is set before its first process enters it.
        if (unshare(CLONE_NEWTIME) != 0)
            _exit(errno == EINVAL ? 10 : 11);
        const int64_t start_ms = w.wrap_ms - 3000;
        const int64_t offset_s = (start_ms - monotonic_ms()) / 1000;
        std::ofstream("/proc/self/timens_offsets") << "monotonic " << offset_s << " 0\n";
        const std::string dev = w.dev;
        const pid_t caller = fork();
        if (caller == 0) {
            const std::string waited_file = "/var/waited-" + dev;
            const int64_t start = monotonic_ms();
            if (start < start_ms - 1000 || start > w.wrap_ms - 1000) {
                std::ofstream(waited_file) << "nothing: the caller started at " << start;
                _exit(12);
            }
            const std::string log_path = "/var/stderr-" + dev + ".log";
            const int log = open(log_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            dup2(log, 2);
            jxqos_setup(5, 1, 0, dev.c_str(), nullptr, nullptr, 1000, 0, 0, 0);
            const int64_t waited = monotonic_ms() - start;
            const bool busy = file_text(log_path).find("sw egress on (" + dev +
                                                       ") failed: (-16)") != std::string::npos;
            std::ofstream(waited_file) << waited;
            _exit(busy && waited >= 5000 && waited < 6500 ? 0 : 13);
        }
        int status = 0;
        _exit(caller > 0 && waitpid(caller, &status, 0) == caller && WIFEXITED(status)
                  ? WEXITSTATUS(status)
                  : 14);
    };
    std::vector<pid_t> waiters;
    for (const Wrap &w : kWraps) {
        waiters.push_back(start_waiter(w));
        ASSERT_GT(waiters.back(), 0);
    }
    std::vector<int> statuses(waiters.size(), -1);
    for (int ms = 0;; ms += 10) {
        bool all_done = true;
        for (std::size_t i = 0; i < waiters.size(); ++i) {
            if (statuses[i] == -1 && waitpid(waiters[i], &statuses[i], WNOHANG) == 0) {
                statuses[i] = -1;
                all_done = false;
            }
        }
        if (all_done)
            break;
        if (ms == kHolderGivesUpMs) {
            for (int holder : holders)
                flock(holder, LOCK_UN);
        }
        usleep(10000);
    }
    for (int holder : holders)
        close(holder);
    for (std::size_t i = 0; i < waiters.size(); ++i) {
        const std::string dev = kWraps[i].dev;
        SCOPED_TRACE(dev);
        if (WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 10)
            GTEST_SKIP() << "this kernel has no time namespaces";
        EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0)
            << "status " << statuses[i] << ", waited " << file_text("/var/waited-" + dev) << " ms; "
            << file_text("/var/stderr-" + dev + ".log");
    }
    EXPECT_EQ(file_text(kTcLog), "<missing>") << "nothing ran";
}

}  // namespace
