// SPDX-License-Identifier: MIT
// Script paths, device names, opening and running scripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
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

// Two devices never share a path. For every kind whose file name ends in
// another kind's, the name that would make the shorter kind's path equal to
// eth0's longer one is refused by setup, change and flush alike: -22 in the
// record, nothing in /var, no tc run. eth0 itself keeps every path.
TEST_F(ScriptTest, ANameWhosePathIsAnotherNamesPathIsRefused)
{
    int refused_kinds = 0;
    for (std::size_t k = 0; k < kScriptKindCount; ++k) {
        const std::string_view longer = script_suffix(static_cast<ScriptKind>(k));
        for (std::size_t j = 0; j < kScriptKindCount; ++j) {
            const std::string_view shorter = script_suffix(static_cast<ScriptKind>(j));
            if (shorter.size() >= longer.size() || !longer.ends_with(shorter))
                continue;
            const std::string dev =
                "eth0" + std::string(longer.substr(0, longer.size() - shorter.size()));
            SCOPED_TRACE(dev);
            char mine[kScriptPathSize];
            char theirs[kScriptPathSize];
            format_script_path(mine, sizeof mine, static_cast<ScriptKind>(k), "eth0");
            format_script_path(theirs, sizeof theirs, static_cast<ScriptKind>(j), dev.c_str());
            ASSERT_STREQ(mine, theirs);
            EXPECT_FALSE(valid_device_name(dev.c_str()));
            ++refused_kinds;

            reset_library();
            jxqos_setup(5, 1, 0, dev.c_str(), nullptr, nullptr, 1000, 0, 0, 0);
            jxqos_change(5, 1, 0, dev.c_str(), nullptr, nullptr, 1000, 0, 0, 0);
            jxqos_flush(5, 1, 0, dev.c_str(), nullptr, nullptr);
            EXPECT_TRUE(fake::platform.runs.empty());
            EXPECT_TRUE(std::filesystem::is_empty("/var")) << "a lock or script was made";
            const std::string failed = " on (" + dev + ") failed: (-22)";
            EXPECT_EQ(fake::log_messages(),
                      (std::vector<std::string>{"jxqos_setup: sw egress" + failed,
                                                "jxqos_change: sw egress" + failed,
                                                "jxqos_flush: sw egress" + failed}));
        }
    }
    EXPECT_EQ(refused_kinds, 4) << "each filter kind ends in the setup kind's name";
    EXPECT_TRUE(valid_device_name("eth0"));
}

// Only a name that would share a path is refused: with nothing taken before
// the tail, or a tail that is no kind's, the name makes paths of its own.
// Among the names taken here no two make the same path.
TEST_F(ScriptTest, NamesThatShareNoPathAreStillTaken)
{
    const std::vector<std::string> taken = {
        "-tafilter", "..-tafilter", "tafilter", "eth0-ta",   "eth0-tafilterx", "eth0.setup",
        "eth0.lock", "eth0",        "a",        "b-qcadscp", "abcdefghijklmno"};
    const std::vector<std::string> refused = {"a-tafilter", "x-guestfilter", "eth0-ppelanfilter",
                                              "w-qcadscpfilter", "ab-tafilter"};
    for (const std::string &name : taken)
        EXPECT_TRUE(valid_device_name(name.c_str())) << name;
    for (const std::string &name : refused)
        EXPECT_FALSE(valid_device_name(name.c_str())) << name;

    std::vector<std::string> paths;
    for (const std::string &name : taken) {
        for (std::size_t k = 0; k < kScriptKindCount; ++k) {
            char path[kScriptPathSize];
            format_script_path(path, sizeof path, static_cast<ScriptKind>(k), name.c_str());
            paths.emplace_back(path);
        }
        paths.push_back("/var/tc-" + name + kLockSuffix);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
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
    {"socket", testsupport::bind_socket},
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
        EXPECT_EQ(var_scripts(), (std::vector<std::string>{"tc-eth0.change", "victim"}))
            << "no temporary file left";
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

// The descriptors open on /var/tc-eth0* files, and whether each is
// close-on-exec.
std::vector<std::pair<std::string, bool>> eth0_descriptors()
{
    std::vector<std::pair<std::string, bool>> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("/var/tc-eth0", 0) != 0)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        found.emplace_back(target, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return found;
}

// No descriptor of the library's (script or lock) is inherited by a program
// another thread of the caller starts meanwhile.
TEST_F(ScriptTest, DescriptorsAreCloseOnExec)
{
    Script script;
    ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
    const auto found = eth0_descriptors();
    for (const auto &[target, cloexec] : found)
        EXPECT_TRUE(cloexec) << target;
    EXPECT_EQ(found.size(), 2u) << "the script and the device's lock";
}

// The same for the files made because something else stood at the path of
// the script or of the lock, while the script is written. While tc runs, the
// lock alone is open to it, as tc is to hold it should its caller die.
TEST_F(ScriptTest, ReplacementFilesAreCloseOnExecToo)
{
    for (const char *path : {"/var/tc-eth0.setup", "/var/tc-eth0.lock"}) {
        for (const Planting &p : kPlantings) {
            if (std::strcmp(p.name, "directory") == 0)
                continue;
            SCOPED_TRACE(std::string(p.name) + " at " + path);
            reset_library();
            std::fclose(std::fopen(kVictim, "w"));
            ASSERT_EQ(p.plant(path), 0) << std::strerror(errno);
            alarm(10);
            Script script;
            ASSERT_EQ(script.open(ScriptKind::setup, "eth0"), 0);
            alarm(0);
            const auto found = eth0_descriptors();
            for (const auto &[target, cloexec] : found)
                EXPECT_TRUE(cloexec) << target;
            EXPECT_EQ(found.size(), 2u);
            keep_going(write_clsact(script.stream(), "add", "eth0"));
            EXPECT_EQ(script.run(), 0);
            ASSERT_EQ(fake::batch_runs().size(), 1u);
            EXPECT_EQ(fake::batch_runs()[0].inheritable,
                      std::vector<std::string>{"/var/tc-eth0.lock"});
            EXPECT_EQ(fake::batch_runs()[0].held, std::vector<std::string>{"tc-eth0.lock"});
        }
    }
}

// With the caller's standard descriptors closed, the lock still reaches tc
// above them: as tc's 0, 1 or 2 it would take tc's errors into the lock file.
TEST_F(ScriptTest, LockPassedToTcIsNeverOneOfItsStandardStreams)
{
    int saved[3];
    for (int fd = 0; fd < 3; ++fd)
        saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd)
        close(fd);
    const int result = cake_change<kEgressCake>("eth0", 1000, 0);
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    EXPECT_EQ(result, 0);
    ASSERT_EQ(fake::batch_runs().size(), 1u);
    EXPECT_EQ(fake::batch_runs()[0].inheritable, std::vector<std::string>{"/var/tc-eth0.lock"});
}

// A caller that closed one standard descriptor only (a daemon that shut
// stderr, say) gets the lock at that number from open(): it still reaches tc
// above 2, and the descriptor left open stays the caller's.
TEST_F(ScriptTest, LockReachesTcAboveTheOneStandardStreamClosed)
{
    for (const int closed : {STDERR_FILENO, STDOUT_FILENO, STDIN_FILENO}) {
        SCOPED_TRACE(closed);
        reset_library();
        std::fflush(nullptr);
        const int saved = fcntl(closed, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE(saved, 0);
        close(closed);
        const int result = cake_change<kEgressCake>("eth0", 1000, 0);
        const bool still_closed = fcntl(closed, F_GETFD) < 0;
        dup2(saved, closed);
        close(saved);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(still_closed) << "the library left a descriptor of its own there";
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_EQ(fake::batch_runs()[0].inheritable, std::vector<std::string>{"/var/tc-eth0.lock"});
    }
}

// In a sticky shared /var someone else's file or link may stand at the
// name of the fresh script made to replace a plant. The step does not fail
// for it: the fresh script takes a unique name beside it, is renamed over
// the plant, and what stood at that name is left as it was.
TEST_F(ScriptTest, SomeoneElsesObjectAtTheFreshScriptsNameIsLeftAlone)
{
    constexpr const char *kPath = "/var/tc-eth0.change";
    constexpr const char *kFreshName = "/var/tc-eth0:script";
    struct Case {
        const char *name;
        int (*plant)(const char *path);
    };
    const Case cases[] = {
        {"symlink", [](const char *path) { return symlink(kVictim, path); }},
        {"another user's file", kPlantings[6].plant},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        ASSERT_EQ(chmod("/var", 01777), 0);
        std::fclose(std::fopen(kVictim, "w"));
        ASSERT_EQ(c.plant(kFreshName), 0) << std::strerror(errno);
        struct stat before {};
        ASSERT_EQ(lstat(kFreshName, &before), 0);
        ASSERT_EQ(symlink(kVictim, kPath), 0);  // the plant the fresh script replaces

        EXPECT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), 0);
        ASSERT_EQ(fake::batch_runs().size(), 1u);
        EXPECT_NE(fake::batch_runs()[0].script.find("bandwidth 1000kbit"), std::string::npos);
        struct stat script {};
        ASSERT_EQ(lstat(kPath, &script), 0);
        EXPECT_TRUE(S_ISREG(script.st_mode));
        struct stat after {};
        ASSERT_EQ(lstat(kFreshName, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(file_text(kVictim), "");
        EXPECT_EQ(var_scripts(),
                  (std::vector<std::string>{"tc-eth0.change", "tc-eth0:script", "victim"}))
            << "no temporary left beside it";
    }
}

// A directory at the script's path gives -19 and leaves no file of the
// library's behind: the temporary made to replace it is removed when the
// rename over it fails.
TEST_F(ScriptTest, DirectoryAtThePathLeavesNoTemporary)
{
    constexpr const char *kPath = "/var/tc-eth0.setup";
    for (bool with_entry : {false, true}) {
        SCOPED_TRACE(with_entry ? "directory with an entry" : "empty directory");
        reset_library();
        ASSERT_EQ(mkdir(kPath, 0755), 0);
        if (with_entry)
            std::fclose(std::fopen("/var/tc-eth0.setup/entry", "w"));
        Script script;
        EXPECT_EQ(script.open(ScriptKind::setup, "eth0"), kNoScript);
        EXPECT_TRUE(fake::platform.runs.empty());
        EXPECT_EQ(var_scripts(), std::vector<std::string>{"tc-eth0.setup"});
        struct stat st {};
        EXPECT_TRUE(lstat(kPath, &st) == 0 && S_ISDIR(st.st_mode));
    }
}

// A caller killed in the middle of a hold (here: as it left the lock and a
// script of another kind, torn, and the temporary of a replacement) leaves
// the lock file one byte long. The next hold of the device removes the
// device's scripts and its own temporaries before it writes; nothing that is
// not the library's is removed, and a hold that ended leaves all as it is.
TEST_F(ScriptTest, AfterAHoldThatDiedMidwayTheDevicesFilesStartAfresh)
{
    constexpr const char *kTemp = "/var/tc-eth0:script";
    constexpr const char *kTorn = "/var/tc-eth0.setup";
    struct Case {
        const char *name;
        bool died;
        int (*make_temp)(const char *path);
        bool temp_removed;
    };
    auto own_file = [](const char *path) { return close(open(path, O_CREAT | O_WRONLY, 0644)); };
    const Case cases[] = {
        {"died, own temporary", true, own_file, true},
        {"died, symlink at the temporary's name", true,
         [](const char *path) { return symlink(kVictim, path); }, false},
        {"died, another user's file there", true, kPlantings[6].plant, false},
        {"hold ended", false, own_file, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        std::fclose(std::fopen(kVictim, "w"));
        ASSERT_EQ(close(open("/var/tc-eth0.lock", O_CREAT | O_WRONLY, 0600)), 0);
        ASSERT_EQ(truncate("/var/tc-eth0.lock", c.died ? 1 : 0), 0);
        ASSERT_EQ(c.make_temp(kTemp), 0) << std::strerror(errno);
        std::FILE *torn = std::fopen(kTorn, "w");
        std::fputs("qdisc add dev eth0 handle 10:0 parent ffff:ffff ca", torn);
        std::fclose(torn);

        EXPECT_EQ(cake_change<kEgressCake>("eth0", 1000, 0), 0);
        EXPECT_EQ(file_exists(kTemp), !c.temp_removed);
        EXPECT_EQ(file_exists(kTorn), !c.died);
        EXPECT_EQ(file_text(kVictim), "");
        EXPECT_NE(file_text("/var/tc-eth0.change").find("1000kbit"), std::string::npos);
        struct stat lock {};
        ASSERT_EQ(stat("/var/tc-eth0.lock", &lock), 0);
        EXPECT_EQ(lock.st_size, 0) << "the hold ended";
    }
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

// tc reads a script by its path: in a directory where others may rename or
// remove files, a file of theirs could stand at the path when tc reads it.
// Such a directory fails every step with -13 before anything is written,
// removed or run (no lock file is made either), logged like any failure. A
// sticky directory keeps others to their own files, and is used.
TEST_F(ScriptTest, ScriptDirectoryOthersMayChangeIsRefused)
{
    struct Case {
        mode_t mode;
        uid_t owner;
        bool trusted;
    };
    const Case cases[] = {
        {0755, 0, true},
        {01777, 0, true},
        {01770, 0, true},
        {0700, 0, true},
        {0777, 0, false},
        {0775, 0, false},
        {0757, 0, false},
        {0755, unit::kOtherUser, false},
        {01777, unit::kOtherUser, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " owner " << std::dec << c.owner);
        reset_library();
        std::FILE *older = std::fopen("/var/tc-eth0.setup", "w");
        ASSERT_NE(older, nullptr);
        std::fputs("older\n", older);
        std::fclose(older);
        ASSERT_EQ(chown("/var", c.owner, 0), 0);
        ASSERT_EQ(chmod("/var", c.mode), 0);
        EXPECT_EQ(jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
        const int flushed = teardown("eth0");
        ASSERT_EQ(chown("/var", 0, 0), 0);
        if (c.trusted) {
            EXPECT_TRUE(fake::platform.log.empty());
            EXPECT_EQ(flushed, 0);
            EXPECT_EQ(fake::platform.runs.size(), 5u);
            continue;
        }
        EXPECT_EQ(fake::log_messages(),
                  std::vector<std::string>{"jxqos_setup: sw egress on (eth0) failed: (-13)"});
        EXPECT_EQ(flushed, kUntrusted);
        EXPECT_TRUE(fake::platform.runs.empty());
        EXPECT_EQ(var_scripts(), std::vector<std::string>{"tc-eth0.setup"});
        EXPECT_FALSE(file_exists("/var/tc-eth0.lock"));
        EXPECT_EQ(file_text("/var/tc-eth0.setup"), "older\n");
    }
}

// A /var that is a symlink to a sticky, world-writable /tmp is that
// directory: trusted. (A root of its own in a child, where /var is a link.)
TEST_F(ScriptTest, VarAsASymlinkToAStickyTmpIsUsed)
{
    ASSERT_EQ(mkdir("/var/root", 0755), 0);
    ASSERT_EQ(mkdir("/var/root/tmp", 01777), 0);
    ASSERT_EQ(chmod("/var/root/tmp", 01777), 0);
    ASSERT_EQ(symlink("tmp", "/var/root/var"), 0);
    EXPECT_TRUE(unit::in_child([] {
        if (chroot("/var/root") != 0 || chdir("/") != 0)
            return false;
        fake::reset();
        return cake_change<kEgressCake>("eth0", 1000, 0) == 0 && fake::batch_runs().size() == 1 &&
               fake::batch_runs()[0].script.find("1000kbit") != std::string::npos;
    }));
    EXPECT_TRUE(file_exists("/var/root/tmp/tc-eth0.change"));
    EXPECT_TRUE(file_exists("/var/root/tmp/tc-eth0.lock"));
}

// In a sticky /var another user re-creates the script path (a file, a
// symlink, a FIFO of theirs) as fast as they can, whenever a flush removed
// it: no setup fails for it, and tc reads the caller's script every time.
TEST_F(ScriptTest, AnotherUserRecreatingTheScriptPathCannotFailTheStep)
{
    if (!unit::can_be_other_user())
        GTEST_SKIP() << "needs a root that can become another user";
    ASSERT_EQ(chmod("/var", 01777), 0);
    pid_t attacker = fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        if (setresgid(unit::kOtherUser, unit::kOtherUser, unit::kOtherUser) != 0 ||
            setresuid(unit::kOtherUser, unit::kOtherUser, unit::kOtherUser) != 0)
            _exit(2);
        for (unsigned i = 0;; ++i) {
            constexpr const char *kPath = "/var/tc-eth0.setup";
            switch (i % 3) {
            case 0:
                close(open(kPath, O_CREAT | O_EXCL | O_WRONLY, 0666));
                break;
            case 1:
                if (symlink("/var/victim", kPath) != 0) {
                    // Something stands there already: the next round tries again.
                }
                break;
            default:
                mkfifo(kPath, 0666);
                break;
            }
        }
    }
    constexpr int kRounds = 300;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        fake::reset();
        jxqos_setup(5, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0);
        jxqos_flush(5, 1, 0, "eth0", nullptr, nullptr);
        const std::vector<fake::Run> runs = fake::batch_runs();
        if (!fake::platform.log.empty() || runs.size() != 2 ||
            runs[0].script.find("bandwidth 1000kbit") == std::string::npos)
            ++failed;
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    EXPECT_EQ(failed, 0) << "of " << kRounds << " rounds";
    EXPECT_FALSE(file_exists("/var/victim"));
    for (const std::string &name : var_scripts())
        EXPECT_EQ(name.find(".setup."), std::string::npos) << "temporary file left: " << name;
}

}  // namespace
