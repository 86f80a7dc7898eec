// SPDX-License-Identifier: MIT
// Teardown: script removal, the three qdisc deletions and their results.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest.h"
#include "operations.h"
#include "results.h"
#include "tc_script.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;

class TeardownTest : public unit::LibraryTest {};

const std::vector<std::string> kScripts = {
    "/var/tc-eth0.setup",
    "/var/tc-eth0-tafilter.setup",
    "/var/tc-eth0-guestfilter.setup",
    "/var/tc-eth0-ppelanfilter.setup",
    "/var/tc-eth0-qcadscpfilter.setup",
    "/var/tc-eth0.switch",
    "/var/tc-eth0.change",
};

void touch(const std::string &path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0644)); }

TEST_F(TeardownTest, RemovesTheSevenScriptsThenDeletesThreeQdiscs)
{
    for (const std::string &path : kScripts)
        touch(path);
    touch("/var/tc-eth1.setup");
    fake::platform.statuses = {256, 256, 256};
    EXPECT_EQ(teardown("eth0"), 1);
    for (const std::string &path : kScripts)
        EXPECT_FALSE(file_exists(path)) << path;
    EXPECT_TRUE(file_exists("/var/tc-eth1.setup")) << "other devices' scripts stay";
    EXPECT_EQ(fake::commands(), (std::vector<std::string>{"tc qdisc del dev eth0 root",
                                                          "tc qdisc del dev eth0 ingress",
                                                          "tc qdisc del dev eth0 clsact"}));
}

// The temporary a caller killed while writing a script left goes with the
// scripts, if it is a plain file of the library's own; nothing else at its
// name is removed, nor another device's.
TEST_F(TeardownTest, RemovesTheDevicesOwnTemporaryOnly)
{
    constexpr const char *kTemp = "/var/tc-eth0:script";
    struct Case {
        const char *name;
        int (*make)(const char *path);
        bool removed;
    };
    const Case cases[] = {
        {"the library's own", [](const char *path) { return close(open(path, O_CREAT, 0644)); },
         true},
        {"symlink", [](const char *path) { return symlink("/var/tc-eth1.setup", path); }, false},
        {"another user's file",
         [](const char *path) {
             return close(open(path, O_CREAT, 0644)) == 0 ? chown(path, 65534, 65534) : -1;
         },
         false},
        {"directory", [](const char *path) { return mkdir(path, 0755); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        touch("/var/tc-eth1.setup");
        touch("/var/tc-eth1:script");
        ASSERT_EQ(c.make(kTemp), 0) << std::strerror(errno);
        EXPECT_EQ(teardown("eth0"), 0);
        EXPECT_EQ(file_exists(kTemp), !c.removed);
        EXPECT_TRUE(file_exists("/var/tc-eth1.setup"));
        EXPECT_TRUE(file_exists("/var/tc-eth1:script"));
    }
}

TEST_F(TeardownTest, TwiceInARowIsHarmless)
{
    touch("/var/tc-eth0.setup");
    EXPECT_EQ(teardown("eth0"), 0);
    EXPECT_EQ(teardown("eth0"), 0);
    EXPECT_EQ(fake::platform.runs.size(), 6u);
}

struct StatusCase {
    const char *cmdline;
    int status;
    int expected;
};

TEST_F(TeardownTest, DecodesWaitStatuses)
{
    const std::vector<StatusCase> cases = {
        {"tc qdisc del dev eth0 root", 0, 0},
        {"tc qdisc del dev eth0 root", 1 << 8, 1},
        {"tc qdisc del dev eth0 root", 2 << 8, 2},
        {"tc qdisc del dev eth0 root", 255 << 8, 255},
        {"tc qdisc del dev eth0 ingress", 2 << 8, 0},
        {"tc qdisc del dev eth0 clsact", 2 << 8, 0},
        {"tc qdisc del dev eth0 ingress", 1 << 8, 1},
        {"tc qdisc del dev eth0 clsact", 3 << 8, 3},
        {"tc qdisc del dev eth0 root", 9, kInterrupted},                 // killed
        {"tc qdisc del dev eth0 root", 0x80 | 11, kInterrupted},         // killed, core dumped
        {"tc qdisc del dev eth0 root", (19 << 8) | 0x7f, kInterrupted},  // stopped
        {"tc qdisc del dev eth0 root", -1, kInvalid},                    // did not start
        {"tc qdisc del dev eth0 root", 0xffff, kInvalid},
        {"tc qdisc del dev eth0 root", 0x7f, kInterrupted},
        {"tc qdisc del dev eth0 root", 1, kInterrupted},     // the lowest signal number
        {"tc qdisc del dev eth0 root", 0xff, kInterrupted},  // the top of the low byte
        // Only the command's own word counts, not a device that contains it.
        {"tc qdisc del dev ingress0 root", 2 << 8, 2},
        {"tc qdisc del dev myclsact root", 2 << 8, 2},
        {"tc qdisc del dev ingress ingress", 2 << 8, 0},
    };
    for (const StatusCase &c : cases) {
        fake::reset();
        fake::platform.statuses = {c.status};
        EXPECT_EQ(run_teardown_command(c.cmdline), c.expected)
            << c.cmdline << " status " << c.status;
    }
}

struct PriorityCase {
    std::vector<int> statuses;  // root, ingress, clsact
    int expected;
};

TEST_F(TeardownTest, ReportsByPriorityRootIngressClsact)
{
    const std::vector<PriorityCase> cases = {
        {{0, 1 << 8, 3 << 8}, 1},      {{0, 2 << 8, 2 << 8}, 0}, {{0, 0, 2 << 8}, 0},
        {{2 << 8, 2 << 8, 2 << 8}, 2}, {{0, 0, 3 << 8}, 3},      {{9, 1 << 8, 0}, kInterrupted},
        {{0, -1, 1 << 8}, kInvalid},
    };
    for (const PriorityCase &c : cases) {
        fake::reset();
        fake::platform.statuses.assign(c.statuses.begin(), c.statuses.end());
        EXPECT_EQ(teardown("eth0"), c.expected);
        EXPECT_EQ(fake::platform.runs.size(), 3u) << "all three commands always run";
    }
}

TEST_F(TeardownTest, ClearsGuestFlagsWhateverTcSays)
{
    unit::mark_guest_filters("eth0");
    guest_info.v4_present = 1;
    fake::platform.statuses = {-1, -1, -1};
    touch("/var/tc-eth0.setup");
    EXPECT_EQ(teardown("eth0"), kInvalid);
    EXPECT_EQ(unit::guest_flags("eth0"), (std::pair{0, 0}));
    EXPECT_EQ(guest_info.v4_present, 1);
    EXPECT_FALSE(file_exists("/var/tc-eth0.setup"));
}

// A name that is not an interface name never reaches a path or a command line.
TEST_F(TeardownTest, BadDeviceNameRemovesAndRunsNothing)
{
    touch("/var/tc-x.setup");
    for (const char *bad : {"x root; reboot", "../x", "", "eth0\n"}) {
        EXPECT_EQ(teardown(bad), kInvalid) << bad;
    }
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_TRUE(file_exists("/var/tc-x.setup"));
}

const std::vector<std::string> kDeletions = {
    "tc qdisc del dev eth0 root", "tc qdisc del dev eth0 ingress", "tc qdisc del dev eth0 clsact"};

// The teardown removes scripts and runs tc only under the device's lock.
// When the lock cannot be had for want of a descriptor, it fails with -19
// and leaves another caller's scripts, which its tc may not have read yet.
TEST_F(TeardownTest, WithoutTheLockNothingIsRemovedOrRun)
{
    touch("/var/tc-eth0.setup");
    touch("/var/tc-eth0.lock");
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none_left = saved;
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
    const int result = teardown("eth0");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(result, kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_TRUE(file_exists("/var/tc-eth0.setup"));
}

// Where /var is read-only or missing no lock file can exist, and no script
// either: no one can be writing or running one. The three deletions still
// run there, so that the shaping comes down.
TEST_F(TeardownTest, WhereVarCanHoldNoLockTheQdiscsAreStillDeleted)
{
    touch("/var/tc-eth0.setup");
    ASSERT_EQ(mount("tmpfs", "/var", "tmpfs", MS_RDONLY, "mode=0755"), 0) << std::strerror(errno);
    fake::platform.statuses = {0, 2 << 8, 1 << 8};
    const int read_only = teardown("eth0");
    const std::vector<std::string> ran = fake::commands();
    ASSERT_EQ(umount("/var"), 0);
    EXPECT_EQ(read_only, 1);
    EXPECT_EQ(ran, kDeletions);

    ASSERT_EQ(mkdir("/var/root", 0755), 0);
    EXPECT_TRUE(unit::in_child([] {
        if (chroot("/var/root") != 0 || chdir("/") != 0)
            return false;
        fake::reset();
        return teardown("eth0") == 0 && fake::commands() == kDeletions;
    })) << "a root without /var";
}

}  // namespace
