// SPDX-License-Identifier: MIT
// main() of every test binary that writes under /var: it first moves the
// process into a mount namespace (and a user namespace when not root) with a
// tmpfs on /var, and refuses to run any test when that is not possible.
#include "private_var.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

bool write_proc(const char *path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

bool enter_private_var()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        write_proc("/proc/self/setgroups", "deny");
        if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("tmpfs", "/var", "tmpfs", 0, "size=16m,mode=0755") == 0;
}

}  // namespace

void clear_var()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/var", ec))
        std::filesystem::remove_all(entry.path(), ec);
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

int bind_socket(const char *path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    const int rc = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    close(fd);
    return rc;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing tests touches nothing; everything else needs the private /var.
    if (!testing::GTEST_FLAG(list_tests) && !testsupport::enter_private_var()) {
        std::fprintf(stderr,
                     "cannot make a private /var (%s): these tests need root or user "
                     "namespaces, and never write the machine's /var\n",
                     std::strerror(errno));
        return 2;
    }
    return RUN_ALL_TESTS();
}
