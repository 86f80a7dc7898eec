// SPDX-License-Identifier: MIT
#include "model/scripts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "device_lock.h"

namespace jxqosctl {
namespace {

// The library's prefix "/var/tc-" as its directory and its file name part.
std::string script_dir()
{
    const std::string prefix = tcline::script_prefix();
    return prefix.substr(0, prefix.rfind('/') + 1);
}

std::string script_file_prefix()
{
    const std::string prefix = tcline::script_prefix();
    return prefix.substr(prefix.rfind('/') + 1);
}

std::string mtime_order_key(const std::string &p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%020lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec);
    return buf;
}

// A script is read only when it is a file the library would have written
// through itself: a plain file of this user's, with one name and no mode bit
// beyond 0644, not a symlink. Anything else was planted and is not intent.
constexpr size_t kScriptBytesMax = 1 << 20;

std::string script_refusal(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return "a symlink";
    if (!S_ISREG(st.st_mode))
        return "not a plain file";
    if (st.st_uid != geteuid())
        return "owned by uid " + std::to_string(st.st_uid) + ", not this user";
    if (st.st_nlink != 1)
        return "a file of " + std::to_string(st.st_nlink) + " names";
    if ((st.st_mode & 07777 & ~mode_t{0644}) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04lo", static_cast<unsigned long>(st.st_mode & 07777));
        return std::string("mode ") + mode + ", beyond 0644";
    }
    if (static_cast<uint64_t>(st.st_size) > kScriptBytesMax)
        return "larger than any script of the library";
    return "";
}

// The text of a script, or why it is not read.
std::string read_script(const std::string &path, std::string &text)
{
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        return std::strerror(errno);
    if (std::string why = script_refusal(named); !why.empty())
        return why;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0 || st.st_ino != named.st_ino || st.st_dev != named.st_dev)
        why = "replaced while being read";
    char chunk[4096];
    while (why.empty()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() > kScriptBytesMax)
            why = "larger than any script of the library";
    }
    ::close(fd);
    if (!why.empty())
        text.clear();
    return why;
}

// The names in a directory but "." and "..", none when it cannot be read.
std::vector<std::string> entry_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const struct dirent *entry = ::readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

// Why the device's scripts are not, for now, what the library meant, or "".
std::string unfinished_call(const std::string &dev, const std::string &dir)
{
    const CallHold hold = call_hold(dev, dir);
    if (hold == CallHold::under_way)
        return "a call on " + dev +
               " is under way (its lock is held): a script may be half written";
    if (hold == CallHold::killed)
        return "the last call on " + dev + " was killed before it ended: a script may be torn " +
               "(the next call on " + dev + " writes them afresh)";
    return "";
}

}  // namespace

// The library keeps the device's lock file one byte long while a call holds
// it and empties it when the call ends: one byte and no holder tells of a
// call that was killed midway (a script may be torn), one byte and a holder
// of a call, or a tc it started, still at work. The library's next call on
// the device writes its scripts afresh.
CallHold call_hold(const std::string &dev, const std::string &dir)
{
    const std::string path = dir + "/" + script_file_prefix() + dev + jxqos::kLockSuffix;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return CallHold::none;
    // Anything but the library's own lock file says nothing of its calls.
    struct stat st {};
    CallHold hold = CallHold::none;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size != 0)
        hold = ::flock(fd, LOCK_SH | LOCK_NB) != 0 ? CallHold::under_way : CallHold::killed;
    ::close(fd);  // and with it the shared flock
    return hold;
}

std::vector<std::string> script_devices(const std::string &dir)
{
    std::set<std::string> devices;
    for (const std::string &name : entry_names(dir)) {
        const std::string path = script_dir() + name;
        const std::vector<tcline::ScriptName> names = tcline::script_names(path);
        if (names.empty())
            continue;
        // The device the lines name decides between the readings of the path.
        std::string text;
        read_script(dir + "/" + name, text);
        std::string dev = names.front().dev;
        for (const std::string &line : tcline::split_lines(text)) {
            if (auto parsed = tcline::parse_line(line); parsed.line) {
                for (const tcline::ScriptName &n : names) {
                    if (n.dev == parsed.line->dev())
                        dev = n.dev;
                }
                break;
            }
        }
        devices.insert(dev);
    }
    return {devices.begin(), devices.end()};
}

std::vector<ScriptFile> device_scripts(const std::string &dev, const std::string &dir)
{
    const std::string unfinished = unfinished_call(dev, dir);
    std::vector<std::pair<std::string, ScriptFile>> found;
    const auto &kinds = tcline::script_kinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        const std::string file = dir + "/" + script_file_prefix() + dev + kinds[i].suffix;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        ScriptFile s{tcline::script_prefix() + dev + kinds[i].suffix, dev, &kinds[i], {}, {}};
        s.refused = read_script(file, s.text);
        if (!s.refused.empty())
            s.refused += " (the library writes no such file)";
        // A path that reads as another device's script belongs to that one
        // when its lines say so ("a-tafilter.setup" of device a).
        const std::vector<std::string> lines = tcline::split_lines(s.text);
        if (!lines.empty()) {
            if (auto parsed = tcline::parse_line(lines.front());
                parsed.line && parsed.line->dev() != dev)
                continue;
        }
        if (!unfinished.empty()) {
            s.refused = unfinished;
            s.text.clear();
        }
        found.emplace_back(mtime_order_key(file) + "/" + std::to_string(i), std::move(s));
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<ScriptFile> out;
    for (auto &f : found)
        out.push_back(std::move(f.second));
    return out;
}

}  // namespace jxqosctl
