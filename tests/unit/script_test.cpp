// Script paths, device names, opening and running scripts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "operations.h"
#include "profiles/cake.h"
#include "guest.h"
#include "profiles/dscp_marking.h"
#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"
#include "unit_support.h"

namespace {

using namespace jxqos;
using testsupport::file_exists;
using testsupport::file_text;

struct Planting;

class ScriptTest : public unit::LibraryTest {
protected:
    static void change_over_planted(const Planting &p, const char *path, struct stat &st);
};

TEST_F(ScriptTest, PathOfEveryKind)
{
    const std::vector<std::pair<ScriptKind, const char *>> paths = {
        {ScriptKind::setup, "/var/tc-eth0.setup"},
        {ScriptKind::tafilter, "/var/tc-eth0-tafilter.setup"},
        {ScriptKind::guest_filter, "/var/tc-eth0-guestfilter.setup"},
        {ScriptKind::ppe_lan_filter, "/var/tc-eth0-ppelanfilter.setup"},
        {ScriptKind::dscp_filter, "/var/tc-eth0-qcadscpfilter.setup"},
        {ScriptKind::switch_state, "/var/tc-eth0.switch"},
        {ScriptKind::change, "/var/tc-eth0.change"},
    };
    for (const auto &[kind, expected] : paths) {
        char buf[kScriptPathSize];
        format_script_path(buf, sizeof buf, kind, "eth0");
        EXPECT_STREQ(buf, expected);
    }
}

TEST_F(ScriptTest, DeviceNamesFollowTheKernelRule)
{
    for (const char *good :
         {"eth0", "a", "br-lan", "eth0.100", "wan@1", "ingress", "ifb_0x", "abcdefghijklmno"}) {
        EXPECT_TRUE(valid_device_name(good)) << good;
    }
    for (const char *bad :
         {"", ".", "..", "../x", "eth0/x", "eth:0", "eth 0", "eth0\n", "eth\t0", "e\x7f", "e\x01",
          "eth\xa0"
          "0",
          "\xa0", "abcdefghijklmnop", "jxh#1", "'x", "\"x", "x\\"}) {
        EXPECT_FALSE(valid_device_name(bad)) << '"' << bad << '"';
    }
    EXPECT_FALSE(valid_device_name(nullptr));
}

// A name that could reach another file or a second tc line is refused before
// anything is written or run.
TEST_F(ScriptTest, BadDeviceNameWritesAndRunsNothing)
{
    EXPECT_EQ(cake_setup<kEgressCake>("../etc", 1000, 0), kInvalid);
    EXPECT_EQ(cake_setup<kEgressCake>("eth0\nqdisc", 1000, 0), kInvalid);
    EXPECT_EQ(cake_change<kEgressCake>("eth0 root", 1000, 0), kInvalid);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_FALSE(file_exists("/var/tc-.."));
    EXPECT_FALSE(file_exists("/etc.setup"));
}

TEST_F(ScriptTest, RunsTcOnceOnTheWholeFile)
{
    Script script;
    ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
    keep_going(write_clsact(script.stream(), "add", "eth0"));
    keep_going(write_tafilter(script.stream(), "add", "eth0", default_handles.inner));
    fake::platform.statuses = {256};
    EXPECT_EQ(script.run(), 256);
    ASSERT_EQ(fake::platform.runs.size(), 1u);
    EXPECT_EQ(fake::platform.runs[0].cmdline, "tc -batch /var/tc-eth0.setup");
    const std::string lines =
        "qdisc add dev eth0 clsact\nfilter add dev eth0 parent 10:0 tafilter action pass\n";
    EXPECT_EQ(fake::platform.runs[0].script, lines);
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), lines) << "the script stays on disk";
}

TEST_F(ScriptTest, RunnerResultIsReturnedRaw)
{
    for (int status : {0, 256, 9, -1}) {
        Script script;
        ASSERT_EQ(script.open(ScriptKind::change, "eth0"), 0);
        fake::platform.statuses = {status};
        EXPECT_EQ(script.run(), status);
    }
}

TEST_F(ScriptTest, OpeningEmptiesAnEarlierScript)
{
    ASSERT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), 0);
    ASSERT_EQ(cake_change<kEgressCake>("eth0", 2000, 0), 0);
    const std::string text = file_text("/var/tc-eth0.change");
    EXPECT_EQ(text.find("1000kbit"), std::string::npos);
    EXPECT_NE(text.find("2000kbit"), std::string::npos);
}

TEST_F(ScriptTest, UnopenableScriptIsNoDevice)
{
    ASSERT_EQ(mkdir("/var/tc-eth0.change", 0755), 0);
    EXPECT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
}

// Names in /var besides the lock files, sorted: what a call left behind.
std::vector<std::string> var_scripts()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/var")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".lock"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A tmpfs of one page over the private /var, for the length of a test.
class FullVar {
public:
    FullVar() { ok_ = mount("tmpfs", "/var", "tmpfs", 0, "size=4k,mode=0755") == 0; }
    ~FullVar()
    {
        if (ok_)
            umount("/var");
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A script that did not reach its file whole must not run as if complete, and
// leaves nothing at its path: neither a part of itself nor an older script.
TEST_F(ScriptTest, ScriptThatCannotBeWrittenIsNotRun)
{
    FullVar full;
    ASSERT_TRUE(full.ok()) << std::strerror(errno);
    ASSERT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), 0);
    fake::reset();
    Script script;
    ASSERT_EQ(script.open(ScriptKind::change, "eth0"), 0);
    for (int i = 0; i < 400; ++i)
        keep_going(write_clsact(script.stream(), "add", "eth0"));
    EXPECT_EQ(script.run(), kIoError);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_TRUE(var_scripts().empty());
}

// A line that never reached the buffer (here: one longer than the whole
// buffer) leaves a script with a hole, which must not run either, even though
// every write and the close succeed.
TEST_F(ScriptTest, LineThatCannotBeFormattedIsNotRun)
{
    Script script;
    ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
    keep_going(write_clsact(script.stream(), "add", "eth0"));
    const std::string too_long(kScriptBufferSize, 'x');
    EXPECT_LT(script_printf(script.stream(), "%s\n", too_long.c_str()), 0);
    keep_going(write_clsact(script.stream(), "add", "eth0"));
    EXPECT_EQ(script.run(), kIoError);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_TRUE(var_scripts().empty());
}

// Scripts longer than the buffer reach the file whole, in order; an earlier,
// longer script at the path is cut to the new one's length, a shorter one
// overwritten and extended, in the same file.
TEST_F(ScriptTest, ScriptsOfAnyLengthReplaceTheEarlierOneExactly)
{
    auto script_of = [](int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "filter del dev eth0 parent 1:0 prio " + std::to_string(i) + "\n";
        return text;
    };
    struct stat first {};
    for (int lines : {400, 3, 1000, 0, 150}) {
        SCOPED_TRACE(lines);
        fake::reset();
        Script script;
        ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
        for (int i = 0; i < lines; ++i)
            keep_going(write_filter_del(script.stream(), "eth0", tc_handle(1, 0), i));
        EXPECT_EQ(script.run(), 0);
        const std::string expected = script_of(lines);
        EXPECT_EQ(file_text("/var/tc-eth0.setup"), expected);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].script, expected);
        struct stat st {};
        ASSERT_EQ(stat("/var/tc-eth0.setup", &st), 0);
        if (first.st_ino == 0)
            first = st;
        EXPECT_EQ(st.st_ino, first.st_ino) << "written in place";
    }
}

TEST_F(ScriptTest, ScriptGivenUpIsClosedUnrun)
{
    {
        Script script;
        ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
        keep_going(write_clsact(script.stream(), "add", "eth0"));
    }
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), "qdisc add dev eth0 clsact\n");
    EXPECT_EQ(var_scripts(), std::vector<std::string>{"tc-eth0.setup"}) << "no temporary file left";
}

// What someone else may put at a path of the library's in a world-writable
// /var, beside a file of value that a followed link would reach.
constexpr const char *kVictim = "/var/victim";
struct Planting {
    const char *name;
    int (*plant)(const char *path);
};
constexpr Planting kPlantings[] = {
    {"symlink", [](const char *path) { return symlink(kVictim, path); }},
    {"dangling symlink", [](const char *path) { return symlink("/var/created", path); }},
    {"hard link", [](const char *path) { return link(kVictim, path); }},
    {"fifo", [](const char *path) { return mkfifo(path, 0666); }},
    {"directory", [](const char *path) { return mkdir(path, 0777); }},
    {"another user's file",
     [](const char *path) {
         const int fd = open(path, O_CREAT | O_WRONLY, 0666);
         return fd < 0 ? -1 : (fchown(fd, 65534, 65534) != 0 ? -1 : close(fd));
     }},
};

// Plants p at path, makes a cake change of eth0 and checks that the victim is
// untouched and a plain file of the caller's own with one name stands at the
// path; st is what stands there.
void ScriptTest::change_over_planted(const Planting &p, const char *path, struct stat &st)
{
    reset_library();
    std::FILE *victim = std::fopen(kVictim, "w");
    ASSERT_NE(victim, nullptr);
    std::fputs("precious\n", victim);
    std::fclose(victim);
    ASSERT_EQ(p.plant(path), 0) << std::strerror(errno);

    alarm(10);  // a blocking open ends the test instead of hanging it
    EXPECT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), 0);
    alarm(0);
    EXPECT_EQ(file_text(kVictim), "precious\n");
    EXPECT_FALSE(file_exists("/var/created"));
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// What someone else put at a script's path is replaced, never followed or
// written: root would otherwise overwrite the file a link names, create the
// file a dangling link names, block for ever in open() on a FIFO, or write
// a file that its owner can rewrite before tc reads it. (A directory stands
// for good: the script is refused, see UnopenableScriptIsNoDevice.)
TEST_F(ScriptTest, PlantedLinksAndFifosAreReplacedNotFollowed)
{
    constexpr const char *kPath = "/var/tc-eth0.change";
    constexpr const char *kLine =
        "qdisc change dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 1000kbit plimoserv8 "
        "raw overhead 0 noatm flows  no-ack-filter tzo-ack-clfy\n";
    for (const Planting &p : kPlantings) {
        if (std::strcmp(p.name, "directory") == 0)
            continue;
        SCOPED_TRACE(p.name);
        struct stat st {};
        change_over_planted(p, kPath, st);
        EXPECT_EQ(file_text(kPath), kLine);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].script, kLine);
    }
}

// Scripts are 0644 whatever the umask and never a file that someone else
// could have opened for writing: a file made writable for others (and still
// held open) is replaced, so what is written through it afterwards never
// reaches the file tc reads. The library's own earlier script, made under a
// umask that took bits off, is reused and given its mode.
TEST_F(ScriptTest, ScriptIsOfMode0644WhateverTheUmaskAndOnlyEverWritableByItsOwner)
{
    constexpr const char *kPath = "/var/tc-eth0.change";
    const mode_t saved = umask(0);
    for (mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE(mask);
        reset_library();
        umask(0);
        const int planted = open(kPath, O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(planted, 0);
        struct stat before {};
        ASSERT_EQ(fstat(planted, &before), 0);
        umask(mask);
        ASSERT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), 0);
        ASSERT_EQ(write(planted, "qdisc del dev eth0 root\n", 24), 24);
        close(planted);

        struct stat st {};
        ASSERT_EQ(stat(kPath, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_NE(st.st_ino, before.st_ino);
        EXPECT_EQ(file_text(kPath).find("del"), std::string::npos);

        ASSERT_EQ(chmod(kPath, 0600 & ~mask), 0);
        ASSERT_EQ(cake_change<kEgressCake>("eth0", 2000, 0), 0);
        struct stat again {};
        ASSERT_EQ(stat(kPath, &again), 0);
        EXPECT_EQ(again.st_mode & 07777, 0644u);
        EXPECT_EQ(again.st_ino, st.st_ino) << "the library's own file is rewritten in place";
        EXPECT_NE(file_text(kPath).find("2000kbit"), std::string::npos);
    }
    umask(saved);
}

// No descriptor of the library's (script or lock) is inherited by a program
// another thread of the caller starts meanwhile.
TEST_F(ScriptTest, DescriptorsAreCloseOnExec)
{
    Script script;
    ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
    int seen = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("/var/tc-eth0", 0) != 0)
            continue;
        ++seen;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    }
    EXPECT_EQ(seen, 2) << "the script and the device's lock";
}

// The 81-byte path buffer holds the longest path: a 15-byte device name and
// the longest kind; its batch command fits the command buffer.
TEST_F(ScriptTest, LongestPathFits)
{
    constexpr const char *kDev = "abcdefghijklmno";
    const std::string path = std::string("/var/tc-") + kDev + "-qcadscpfilter.setup";
    Script script;
    ASSERT_EQ(script.open(ScriptKind::dscp_filter, kDev), 0);
    EXPECT_EQ(var_scripts(), std::vector<std::string>{path.substr(5)});
    EXPECT_EQ(script.run(), 0);
    EXPECT_EQ(fake::batch_runs().at(0).cmdline, "tc -batch " + path);
    EXPECT_EQ(var_scripts(), std::vector<std::string>{path.substr(5)});
}

// The device's lock file is the library's own: whatever else stands at its
// path is removed, never followed, opened for writing or blocked on.
TEST_F(ScriptTest, PlantedLockFilesAreReplaced)
{
    for (const Planting &p : kPlantings) {
        SCOPED_TRACE(p.name);
        struct stat st {};
        change_over_planted(p, "/var/tc-eth0.lock", st);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "others cannot open it to hold it";
    }
}

// A lock held by another process for longer than the bound fails the step,
// logged like any failure, with nothing written, removed or run; once it is
// free the next call works as always.
TEST_F(ScriptTest, LockHeldTooLongFailsTheStepAndTouchesNothing)
{
    constexpr const char *kLock = "/var/tc-eth0.lock";
    const int holder = open(kLock, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);  // another open file: as another process would
    std::FILE *older = std::fopen("/var/tc-eth0.setup", "w");
    ASSERT_NE(older, nullptr);
    std::fputs("older\n", older);
    std::fclose(older);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kLockWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kLockWaitMs + 2000));
    EXPECT_EQ(fake::log_messages(),
              std::vector<std::string>{"jxqos_setup: sw egress on (eth0) failed: (-16)"});
    EXPECT_EQ(teardown("eth0"), kBusy);
    EXPECT_TRUE(fake::platform.runs.empty());
    EXPECT_EQ(var_scripts(), std::vector<std::string>{"tc-eth0.setup"});
    EXPECT_EQ(file_text("/var/tc-eth0.setup"), "older\n");

    close(holder);
    EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
    EXPECT_EQ(fake::batch_runs().size(), 2u);
}

}  // namespace
