// SPDX-License-Identifier: MIT
// What another user can put in a sticky, world-writable /var, under each
// setting of the kernel's fs.protected_* protections, with the real tc. The
// settings are the whole machine's: they are changed only where the machine
// is disposable (the VM suite's guest sets JXQOS_TEST_SET_PROTECTIONS=1);
// elsewhere the test skips.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "kernel.h"
#include "support/private_var.h"

namespace {

using testsupport::file_text;

constexpr uid_t kOtherUser = 65534;
constexpr const char *kVictim = "/var/victim";

// fs.protected_symlinks, _hardlinks, _fifos, _regular.
constexpr std::array<const char *, 4> kProtections = {
    "/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_hardlinks",
    "/proc/sys/fs/protected_fifos", "/proc/sys/fs/protected_regular"};
using Setting = std::array<int, 4>;

int read_protection(const char *path)
{
    int value = -1;
    std::ifstream(path) >> value;
    return value;
}

bool write_protection(const char *path, int value)
{
    std::ofstream out(path);
    out << value << '\n';
    return static_cast<bool>(out.flush());
}

// Sets the protections for the life of the object, then puts back what was.
class Protections {
public:
    Protections()
    {
        for (size_t i = 0; i < kProtections.size(); ++i)
            saved_[i] = read_protection(kProtections[i]);
    }
    ~Protections()
    {
        for (size_t i = 0; i < kProtections.size(); ++i)
            write_protection(kProtections[i], saved_[i]);
    }
    Protections(const Protections &) = delete;
    Protections &operator=(const Protections &) = delete;
    static bool apply(const Setting &setting)
    {
        for (size_t i = 0; i < kProtections.size(); ++i) {
            if (!write_protection(kProtections[i], setting[i]) ||
                read_protection(kProtections[i]) != setting[i])
                return false;
        }
        return true;
    }

private:
    Setting saved_{};
};

// Runs body as the other user in a child; true when it returned true.
bool as_other_user(const std::function<bool()> &body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

struct Plant {
    const char *name;
    bool (*plant)(const char *path);  // run as the other user
};
const Plant kPlants[] = {
    {"symlink", [](const char *path) { return symlink(kVictim, path) == 0; }},
    {"fifo", [](const char *path) { return mkfifo(path, 0666) == 0; }},
    {"socket", [](const char *path) { return testsupport::bind_socket(path) == 0; }},
    {"file",
     [](const char *path) {
         const int fd = open(path, O_CREAT | O_EXCL | O_WRONLY, 0666);
         return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
     }},
};

class Hardening : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("JXQOS_TEST_SET_PROTECTIONS") == nullptr)
            GTEST_SKIP() << "changes the machine's fs.protected_* settings: runs in the VM "
                            "suite's guest (JXQOS_TEST_SET_PROTECTIONS=1)";
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as another user";
        if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
            GTEST_SKIP() << missing;
        setenv("JXCONF_QOS_ENGINE", "dakota", 1);  // its hardware shaper: one tbf line
        unsetenv("HULENV_HWREVISION");
    }
    void TearDown() override { unsetenv("JXCONF_QOS_ENGINE"); }

public:
    // A fresh sticky, world-writable /var with root's victim file in it.
    static void fresh_var()
    {
        testsupport::clear_var();
        ASSERT_EQ(chmod("/var", 01777), 0);
        std::ofstream(kVictim) << "precious\n";
    }

    // The failure records among what a call wrote to stderr (tc's own
    // complaints about absent qdiscs at a flush are no failure).
    static std::string failures(const std::function<void()> &call)
    {
        std::string records;
        std::istringstream text(kernel::capture_stderr(call));
        for (std::string line; std::getline(text, line);) {
            if (line.find(" failed: (") != std::string::npos)
                records += line + "\n";
        }
        return records;
    }
    // A setup of dev's hardware tbf, and its flush: "" when tc accepted them.
    static std::string setup(const kernel::Veth &dev)
    {
        return failures([&] {
            EXPECT_EQ(jxqos_setup(2, 1, 0, nullptr, dev.c_str(), nullptr, 10000, 18, 0, 0), 0);
        });
    }
    static std::string flush(const kernel::Veth &dev)
    {
        return failures([&] { EXPECT_EQ(jxqos_flush(2, 1, 0, nullptr, dev.c_str(), nullptr), 0); });
    }

    // Every name the library uses for dev in /var is root's own plain file,
    // the lock 0600 and the scripts 0644, and nothing else is left there.
    static void expect_only_roots_files(const kernel::Veth &dev)
    {
        const std::string prefix = std::string("tc-") + dev.c_str();
        for (const auto &entry : std::filesystem::directory_iterator("/var")) {
            const std::string name = entry.path().filename().string();
            if (name == "victim")
                continue;
            struct stat st {};
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
            EXPECT_TRUE(name == prefix + ".lock" || name == prefix + ".setup") << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_uid, 0u) << name;
            EXPECT_EQ(st.st_mode & 07777, name.ends_with(".lock") ? 0600u : 0644u) << name;
        }
        EXPECT_EQ(file_text(kVictim), "precious\n");
    }
};

const Setting kSettings[] = {
    {0, 0, 0, 0},
    {1, 1, 1, 1},
    {1, 1, 2, 2},
    {1, 0, 2, 2},
};

// Under every setting, whatever the other user put at the lock path or the
// script path (a link, a FIFO, a socket, a file of theirs: each kind the
// kernel answers differently depending on the setting, ELOOP, ENXIO or
// EACCES) is replaced by root's own file, the victim is never reached, and
// tc accepts the caller's script.
void expect_every_plant_replaced(const kernel::Veth &dev)
{
    const std::string paths[] = {std::string("/var/tc-") + dev.c_str() + ".lock",
                                 std::string("/var/tc-") + dev.c_str() + ".setup"};
    for (const std::string &path : paths) {
        for (const Plant &p : kPlants) {
            SCOPED_TRACE(testing::Message() << p.name << " at " << path);
            Hardening::fresh_var();
            ASSERT_TRUE(as_other_user([&] { return p.plant(path.c_str()); }));
            EXPECT_EQ(Hardening::setup(dev), "");
            Hardening::expect_only_roots_files(dev);
            EXPECT_EQ(Hardening::flush(dev), "");
        }
    }
}

// Where the kernel lets a user link to root's files (protected_hardlinks=0),
// a second name for root's lock file makes it no less the lock: it is not
// removed, and a caller still waits for another root process's hold.
void expect_linked_lock_still_held(const kernel::Veth &dev, bool links_allowed)
{
    const std::string lock = std::string("/var/tc-") + dev.c_str() + ".lock";
    Hardening::fresh_var();
    EXPECT_EQ(Hardening::setup(dev), "");
    EXPECT_EQ(Hardening::flush(dev), "");
    struct stat before {};
    ASSERT_EQ(stat(lock.c_str(), &before), 0);
    const bool linked = as_other_user([&] { return link(lock.c_str(), "/var/users-link") == 0; });
    EXPECT_EQ(linked, links_allowed) << "the kernel's setting is in force";

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "r", 1) != 1)
            _exit(1);
        usleep(300000);
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Hardening::setup(dev), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250))
        << "ran while another process held the lock";
    waitpid(holder, nullptr, 0);
    struct stat after {};
    ASSERT_EQ(stat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, linked ? 2u : 1u);
    EXPECT_EQ(Hardening::flush(dev), "");
}

// One test for every setting: the settings are the machine's, and the
// guest runs tests side by side.
TEST_F(Hardening, NothingAnotherUserPutsInAStickyVarIsUsedUnderAnyProtection)
{
    const Protections protections;
    kernel::Veth dev("jxhard0");
    for (const Setting &setting : kSettings) {
        SCOPED_TRACE(testing::Message()
                     << "protected symlinks/hardlinks/fifos/regular " << setting[0] << "/"
                     << setting[1] << "/" << setting[2] << "/" << setting[3]);
        ASSERT_TRUE(Protections::apply(setting));
        expect_every_plant_replaced(dev);
        expect_linked_lock_still_held(dev, setting[1] == 0);
    }
}

}  // namespace
