// SPDX-License-Identifier: MIT
#include "kernel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "tc_dialect.h"

namespace kernel {

// popen reads only standard output, so the command's standard error stays on the caller's
// descriptor 2 unless the command line redirects it. The code stays -1 when the shell could not be
// started.
Output sh(const std::string &cmdline)
{
    Output result{-1, {}};
    FILE *pipe = popen(cmdline.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    // The output is drained to its end before pclose waits, since a command blocked on a full pipe
    // would never exit.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit code and also gives -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Swaps descriptor 2 itself rather than the stderr stream, so child processes started by fn, tc
// among them, inherit the sink. A memory file takes output of any length without needing a reader
// while fn runs.
std::string capture_stderr(const std::function<void()> &fn)
{
    // Text buffered earlier must go to the old target, not into the capture.
    std::fflush(stderr);
    const int saved = dup(2);
    const int sink = memfd_create("stderr", 0);
    if (saved < 0 || sink < 0) {
        fn();
        return "<stderr not captured>";
    }
    dup2(sink, 2);
    fn();
    // What fn left in the stdio buffer has to reach the sink before descriptor 2 is put back.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The duplicate on descriptor 2 shares its file offset with sink, so the writes left it at the
    // end of the text.
    lseek(sink, 0, SEEK_SET);
    while ((n = read(sink, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(sink);
    return text;
}

namespace {

// Every reading of tc's answers goes through the tool's one reader of its
// dialect, whichever generation of tc answers; here only in the shapes the
// tests compare. An answer it refuses fails the test with what it was.
nlohmann::json tc_answer(const std::string &args, tcdialect::Json (*read_as)(std::string_view))
{
    const Output out = sh("tc -j " + args + " 2>/dev/null");
    // A failed command or an empty answer becomes an empty array: callers then see a device with
    // no entries, not an error.
    if (out.code != 0 || out.out.empty())
        return nlohmann::json::array();
    return nlohmann::json(read_as(out.out));
}

}  // namespace

uint64_t json_size(const nlohmann::json &value)
{
    if (value.is_number())
        return value.get<uint64_t>();
    // strtoull stops at the first character that is not a digit, so "3200b/1" gives 3200.
    if (value.is_string())
        return std::strtoull(value.get<std::string>().c_str(), nullptr, 10);
    return 0;
}

std::vector<Qdisc> qdiscs(const std::string &dev)
{
    std::vector<Qdisc> out;
    for (const auto &entry : tc_answer("-d qdisc show dev " + dev, tcdialect::qdisc_answer)) {
        out.push_back({entry.value("kind", std::string()), entry.value("handle", std::string()),
                       tcdialect::parent_of(entry),
                       entry.value("options", nlohmann::json::object()),
                       entry.value("stab", nlohmann::json::object())});
    }
    return out;
}

// Reads the qdiscs afresh on each call and compares the handle as text, so it must be spelled as
// tc prints it: "2:", not "2:0".
std::optional<Qdisc> find_qdisc(const std::string &dev, const std::string &handle)
{
    for (const Qdisc &q : qdiscs(dev)) {
        if (q.handle == handle)
            return q;
    }
    return std::nullopt;
}

std::vector<Qdisc> added_qdiscs(const std::string &dev)
{
    std::vector<Qdisc> out;
    for (const Qdisc &q : qdiscs(dev)) {
        if (q.kind != "noqueue")
            out.push_back(q);
    }
    return out;
}

std::vector<Class> classes(const std::string &dev)
{
    std::vector<Class> out;
    for (const nlohmann::json &entry :
         tc_answer("class show dev " + dev, tcdialect::class_answer)) {
        // Keys absent from the answer leave the zero defaults. Rates are turned from bytes to
        // bits, so 1250000 becomes 10000000, while burst stays in bytes.
        Class c;
        c.kind = entry.value("class", std::string());
        c.handle = entry.value("handle", std::string());
        c.parent = tcdialect::parent_of(entry);
        if (entry.contains("rate"))
            c.rate_bit = json_rate_bit(entry["rate"]);
        if (entry.contains("ceil"))
            c.ceil_bit = json_rate_bit(entry["ceil"]);
        if (entry.contains("burst"))
            c.burst = json_size(entry["burst"]);
        c.overhead = entry.value("overhead", int64_t{0});
        out.push_back(c);
    }
    return out;
}

std::optional<Class> find_class(const std::string &dev, const std::string &handle)
{
    for (const Class &c : classes(dev)) {
        if (c.handle == handle)
            return c;
    }
    return std::nullopt;
}

// args goes at the end of the show command, so "egress" lists the filters on that hook of a
// clsact.
std::vector<nlohmann::json> filters(const std::string &dev, const std::string &args)
{
    const tcdialect::Json answer(
        tc_answer("filter show dev " + dev + " " + args, tcdialect::filter_answer));
    std::vector<nlohmann::json> out;
    for (const tcdialect::Json &entry : tcdialect::filter_nodes(answer))
        out.emplace_back(entry);
    return out;
}

namespace {

const char *const kProbeDev = "jxprobe0";

// clang-format off
bool probe(const std::string &kind)
{
    const std::string dev = kProbeDev;
    const std::string q = "tc qdisc ";
    const std::string quiet = " >/dev/null 2>&1";
    const auto ok = [&](const std::string &cmd) { return sh(cmd + quiet).code == 0; };
    // An earlier probe leaves its qdisc behind, and clsact and ingress occupy the same place on a
    // device, so all three are cleared first. A delete that finds nothing fails harmlessly.
    sh(q + "del dev " + dev + " root" + quiet);
    sh(q + "del dev " + dev + " clsact" + quiet);
    sh(q + "del dev " + dev + " ingress" + quiet);
    if (kind == "clsact" || kind == "ingress")
        return ok(q + "add dev " + dev + " " + kind);
    static const std::map<std::string, std::string> qdisc_args{
        {"tbf", "rate 1mbit burst 1600 latency 50ms"}, {"prio", ""}, {"htb", ""},
        {"fq_codel", ""},                               {"cake", ""},
    };
    if (const auto it = qdisc_args.find(kind); it != qdisc_args.end())
        return ok(q + "add dev " + dev + " root handle 1: " + kind + " " + it->second);
    // Classifiers and actions: on the ingress hook of a clsact.
    if (!ok(q + "add dev " + dev + " clsact"))
        return false;
    // The actions are tried on a u32 filter that matches every packet, so without u32 the kinds
    // pedit, csum and skbedit count as missing too.
    const std::string f = "tc filter add dev " + dev + " ingress prio 1 protocol ip ";
    static const std::map<std::string, std::string> filter_args{
        {"u32", "u32 match u32 0 0 flowid 1:1"},
        {"basic", "basic match 'meta(priority mask 0xffff eq 0x1)' flowid 1:1"},
        {"pedit", "u32 match u32 0 0 action pedit ex munge ip dsfield set 0xc0 retain 0xfc"},
        {"csum", "u32 match u32 0 0 action csum ip"},
        {"skbedit", "u32 match u32 0 0 action skbedit priority 1:1"},
    };
    // A kind in neither table counts as missing.
    const auto it = filter_args.find(kind);
    return it != filter_args.end() && ok(f + it->second);
}
// clang-format on

}  // namespace

// The scratch pair is created at the first unknown kind and not deleted here, so the first call
// belongs after enter_private_network. Answers are kept, including negative ones.
bool has_kind(const std::string &kind)
{
    static std::map<std::string, bool> known;
    static bool probe_dev_made = false;
    if (const auto it = known.find(kind); it != known.end())
        return it->second;
    if (!probe_dev_made) {
        sh(std::string("ip link add ") + kProbeDev +
           " type veth peer name jxprobe1 >/dev/null 2>&1");
        probe_dev_made = true;
    }
    return known[kind] = probe(kind);
}

// With htb and u32 both absent the result is "kernel lacks tc kind(s): htb, u32", which tests use
// as their skip message.
std::string missing_kinds(std::initializer_list<const char *> kinds)
{
    std::string missing;
    for (const char *kind : kinds) {
        if (!has_kind(kind))
            missing += (missing.empty() ? "" : ", ") + std::string(kind);
    }
    return missing.empty() ? "" : "kernel lacks tc kind(s): " + missing;
}

// The peer is the name plus "p", as in eth0 and eth0p. Linux allows 15 characters in a device
// name, which leaves 14 for name. Both ends are brought up because a veth has carrier only then.
Veth::Veth(std::string name) : name_(std::move(name))
{
    sh("ip link add " + name_ + " type veth peer name " + name_ + "p >/dev/null 2>&1");
    sh("ip link set " + name_ + " up >/dev/null 2>&1");
    sh("ip link set " + name_ + "p up >/dev/null 2>&1");
}

// Deleting one end removes its peer as well, along with the qdiscs, classes and filters on both.
Veth::~Veth() { sh("ip link del " + name_ + " >/dev/null 2>&1"); }

void enter_private_network(const std::string &tc_dir)
{
    // unshare moves only the calling thread, and threads and processes it starts later inherit the
    // new namespace, so this has to run before other threads exist.
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "cannot make a private network namespace (%s): the real tc tests need root "
                     "or user namespaces, and never touch the machine's devices\n",
                     std::strerror(errno));
        std::exit(2);
    }
    sh("ip link set lo up >/dev/null 2>&1");
    const char *path = std::getenv("PATH");
    // tc_dir comes first, so commands run through sh find the same tc as the library does.
    const std::string new_path = tc_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    setenv("PATH", new_path.c_str(), 1);
}

int send_datagrams(const char *address, int count)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, address, &to.sin_addr);
    const char payload[200] = {};
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        // Only datagrams accepted whole are counted and none is retried, so a result below count
        // tells the caller that some sends failed.
        if (sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr *>(&to),
                   sizeof to) == static_cast<ssize_t>(sizeof payload))
            ++sent;
    }
    close(fd);
    return sent;
}

}  // namespace kernel
