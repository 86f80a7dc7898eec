// SPDX-License-Identifier: MIT
#include "kernel/kinds.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "kernel/run_program.h"
#include "model/tc_line.h"

namespace jxqosctl {
namespace {

// Finds out which tc kinds work by making one object of each on this scratch veth. probe_kinds
// forks a child with its own network namespace, where kinds_made_here builds a small tc batch for
// each kind and takes its exit code as the answer. The answers come back to the parent through a
// pipe.
constexpr const char *kProbeDev = "jxprobe0";

// Plain lines of the kernel's own kinds; the platform's kinds are probed
// with an example line of their shape.
const std::map<std::string, std::string> kStockQdiscProbes{
    {"tbf", "tbf latency 50ms burst 3200 mtu 1600 mpu 64 rate 1000kbit"},
    {"prio", "prio bands 8 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7"},
    {"htb", "htb default 1"},
    {"fq_codel", "fq_codel"},
};

std::optional<size_t> shape_of(const std::string &object, const std::string &kind)
{
    const auto &all = tcline::shapes();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].object == object && all[i].kind == kind)
            return i;
    }
    return std::nullopt;
}

std::string example(const std::string &object, const std::string &kind,
                    const std::vector<std::pair<const char *, const char *>> &values)
{
    // An unknown shape gives an empty line, which kinds_made_here recognises and counts as not
    // made.
    const std::optional<size_t> shape = shape_of(object, kind);
    if (!shape)
        return "";
    tcline::Line line = tcline::example_line(*shape);
    // The device is replaced so that the line acts on the probe veth and not on the one in the
    // example.
    tcline::set_field(line, "dev", kProbeDev);
    for (const auto &[name, value] : values)
        tcline::set_field(line, name, value);
    return line.text();
}

std::string root_qdisc(const std::string &kind)
{
    // clsact is not attached at the root, so it takes neither the handle nor the parent given to
    // the others.
    if (kind == "clsact")
        return std::string("qdisc add dev ") + kProbeDev + " clsact";
    // ffff:ffff is tc's number for the root. The handle 1:0 is what the class and filter lines
    // name as their parent.
    if (const auto it = kStockQdiscProbes.find(kind); it != kStockQdiscProbes.end())
        return std::string("qdisc add dev ") + kProbeDev + " handle 1:0 parent ffff:ffff " +
               it->second;
    return example("qdisc", kind, {{"handle", "1:0"}, {"parent", "ffff:ffff"}});
}

// The lines that make one object of the kind on the probe device.
std::vector<std::string> probe_lines(const std::string &key)
{
    // "class llq" splits into object "class" and kind "llq". The key must hold a blank: without
    // one, both parts would be the whole key.
    const size_t blank = key.find(' ');
    const std::string object = key.substr(0, blank);
    const std::string kind = key.substr(blank + 1);
    if (object == "qdisc")
        return {root_qdisc(kind)};
    // A class needs a qdisc of its own kind above it, so that line comes first.
    if (object == "class")
        return {root_qdisc(kind), example("class", kind, {{"parent", "1:0"}, {"classid", "1:1"}})};
    // Whatever is neither qdisc nor class is tried as a filter, on an htb root.
    return {
        root_qdisc("htb"),
        example("filter", kind,
                {{"parent", "1:0"}, {"flowid", "1:1"}, {"priority", "1:1"}, {"classid", "1:1"}})};
}

void clear_probe_device()
{
    // Results are ignored, since deleting a hook that holds nothing fails harmlessly.
    for (const char *hook : {"root", "clsact", "ingress"})
        run_program({"tc", "qdisc", "del", "dev", kProbeDev, hook});
}

bool write_file(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Written in one call because the kernel takes an ID map as a single write; a partial write
    // counts as failure.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

const char *unshare_as_root(int flags, const char *unshare_step)
{
    // Read before unshare: inside a new user namespace without a map, these calls would return the
    // overflow IDs.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(flags | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0)
        return unshare_step;
    if (uid != 0) {
        // An unprivileged process must deny setgroups before it may write gid_map. For user 1000
        // the uid_map line is "0 1000 1", one ID mapped to root.
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "uid_map";
    }
    return nullptr;
}

std::map<std::string, bool> kinds_made_here(const std::set<std::string> &kinds)
{
    std::map<std::string, bool> out;
    // The result is not checked: without the device each tc batch fails, and every kind is
    // reported as not made.
    run_program({"ip", "link", "add", kProbeDev, "type", "veth", "peer", "name", "jxprobe1"});
    for (const std::string &key : kinds) {
        // The previous kind's root qdisc must go first, or the next one would meet an occupied
        // root.
        clear_probe_device();
        std::string script;
        for (const std::string &line : probe_lines(key))
            script += line + "\n";
        // An empty line means that a shape was unknown. tc skips blank lines, so a class whose own
        // line is missing would otherwise pass on the strength of its qdisc alone.
        out[key] = !script.empty() && script.find("\n\n") == std::string::npos &&
                   !script.starts_with("\n") &&
                   run_program({"tc", "-batch", "-"}, &script).exit_code == 0;
    }
    run_program({"ip", "link", "del", kProbeDev});
    return out;
}

// The child answers one byte a kind, in the set's order: '1' made, '0' not.
KindProbe probe_kinds(const std::set<std::string> &kinds)
{
    KindProbe probe;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        probe.error = "the kind probe has no pipe";
        return probe;
    }
    // Flushed before the fork so that the child does not inherit a copy of pending output.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (unshare_as_root(CLONE_NEWNET, "unshare") != nullptr)
            _exit(1);
        run_program({"ip", "link", "set", "lo", "up"});
        std::string answer;
        // The map and the set sort their keys alike, so byte i belongs to the i-th kind of the
        // set.
        for (const auto &[key, made] : kinds_made_here(kinds))
            answer += made ? '1' : '0';
        (void)!::write(fds[1], answer.data(), answer.size());
        _exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char chunk[256];
    // Reads until end of file, which comes only because the parent has closed its own write end.
    // After a failed fork the loop is skipped and the answer stays empty.
    for (ssize_t n = 0; pid > 0 && (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0)
            answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that could not unshare writes nothing, so for 3 kinds 0 bytes arrive and the probe
    // reports an error instead of three kinds as missing.
    if (answer.size() != kinds.size()) {
        probe.error = "the kind probe could not make a network namespace of its own";
        return probe;
    }
    size_t i = 0;
    for (const std::string &key : kinds)
        probe.available[key] = answer[i++] == '1';
    return probe;
}

}  // namespace jxqosctl
