/*
 * Reads a device's qdiscs, classes and filters from tc and turns them into TcObjects. Script lines
 * become the same type through object_of_line, with the same option names and units, so the two
 * sides can be compared. read_live runs tc through run_program, while read_tc_answers takes
 * answers already in hand; both end in the same JSON converters and pass through guarded, which
 * turns a bad answer into an error with no objects. A second part finds the library's scripts on
 * disk and reads them under strict file checks. The run limits in g_limits are shared state, so
 * set_run_limits has to come before the runs it should bound.
 */
#include "live.h"

#include "kernel/tc_dialect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace jxqosctl {
namespace {

namespace fs = std::filesystem;

// Process-wide and without a lock: pump_pipes takes its deadline and output bound from here, and
// tc_failure quotes the same values in its messages.
RunLimits g_limits;

// Reads the number at the start of the text and ignores what follows it, so "3200b/1" gives 3200;
// json_size relies on that. Base 0 also takes 0x and octal forms. Callers that need digits alone,
// such as prefix_length, must check the rest themselves.
std::optional<uint64_t> to_u64(std::string_view text, int base = 10)
{
    if (text.empty())
        return std::nullopt;
    // strtoull needs a terminated string, which a string_view does not promise.
    std::string s(text);
    char *end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so a stale value would
    // look like a failure.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (errno != 0 || end == s.c_str())
        return std::nullopt;
    return static_cast<uint64_t>(v);
}

// Anything that is not an integer or a readable string counts as 0, a float or null included, and
// so does a negative number.
uint64_t json_u64(const Json &v)
{
    // The unsigned test comes first because is_number_integer is true for unsigned values too: one
    // above INT64_MAX would turn negative on the int64_t path and be clamped to 0.
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer())
        return static_cast<uint64_t>(std::max<int64_t>(0, v.get<int64_t>()));
    if (v.is_string())
        return to_u64(v.get<std::string>(), 0).value_or(0);
    return 0;
}

using OutOfRange = tcdialect::BadAnswer;

// A rate in bytes/s as tc reports it, in bit/s.
uint64_t bits_of(const Json &bytes_per_second)
{
    const uint64_t bytes = json_u64(bytes_per_second);
    // The check precedes the multiplication, which would wrap silently. A normal rate of 5000000
    // bytes/s passes and gives 40000000 bit/s.
    if (bytes > UINT64_MAX / 8)
        throw OutOfRange("a rate of " + std::to_string(bytes) + " bytes/s, out of range");
    return bytes * 8;
}

// A size of tc: a number, or text such as "3200b/1" or "6250b".
uint64_t json_size(const Json &v)
{
    if (v.is_string())
        return to_u64(v.get<std::string>()).value_or(0);
    return json_u64(v);
}

// Writes a u32 key as "value/mask@offset", for instance "a000000/ff000000@16". prefix_keys builds
// the same form from a script's prefix, so the two must change together or equal filters stop
// matching. A key without an offset shows -1.
std::string key_text(const Json &key)
{
    return key.value("value", std::string()) + "/" + key.value("mask", std::string()) + "@" +
           dump_json(key.value("off", Json(-1)), -1);
}

// A counter that tc leaves out is 0. The backlog goes through json_size because it may come as
// text with a unit.
Counters counters_of(const Json &entry)
{
    Counters c;
    c.bytes = json_u64(entry.value("bytes", Json(0)));
    c.packets = json_u64(entry.value("packets", Json(0)));
    c.drops = json_u64(entry.value("drops", Json(0)));
    c.overlimits = json_u64(entry.value("overlimits", Json(0)));
    c.requeues = json_u64(entry.value("requeues", Json(0)));
    c.backlog = json_size(entry.value("backlog", Json(0)));
    c.qlen = json_u64(entry.value("qlen", Json(0)));
    return c;
}

// The options of a qdisc or class under the names object_of_line uses.
Json comparable_options(const std::string &kind, const Json &opts, const Json &stab)
{
    // Callers pass an empty object when tc gives no options, so reaching this throw means tc sent
    // some other type.
    if (!opts.is_object())
        throw OutOfRange("options of " + kind + " that are not an object");
    Json out = Json::object();
    if (kind == "tbf") {
        if (opts.contains("rate"))
            out["rate"] = bits_of(opts["rate"]);
        if (opts.contains("burst"))
            out["burst"] = json_size(opts["burst"]);
        // tc's "lat" is renamed to the "latency" that object_of_line writes, both in microseconds.
        if (opts.contains("lat"))
            out["latency"] = json_u64(opts["lat"]);
        if (opts.contains("mpu"))
            out["mpu"] = json_size(opts["mpu"]);
        if (opts.contains("limit"))
            out["limit"] = json_size(opts["limit"]);
    } else if (kind == "htb") {
        if (opts.contains("default"))
            out["default"] = json_u64(opts["default"]);
    } else if (kind == "prio") {
        if (opts.contains("bands"))
            out["bands"] = json_u64(opts["bands"]);
        // The array is flattened to the text form a script line carries: [1, 2, 2] becomes "1 2
        // 2".
        if (opts.contains("priomap") && opts["priomap"].is_array()) {
            std::string map;
            for (const Json &band : opts["priomap"])
                map += (map.empty() ? "" : " ") + std::to_string(json_u64(band));
            out["priomap"] = map;
        }
    } else {
        // Other kinds keep tc's names and values; just the rates are converted, so that
        // options_text can treat a rate as bit/s whatever the kind.
        for (const auto &[name, value] : opts.items()) {
            if (name == "rate" || name == "ceil" || name == "bandwidth")
                out[name] = bits_of(value);
            else
                out[name] = value;
        }
    }
    // Without a size table the caller passes null, and no stab_ names appear. The prefix keeps the
    // table's mpu apart from the mpu of tbf itself.
    if (stab.is_object()) {
        for (const char *name : {"overhead", "mtu", "mpu", "tsize"}) {
            if (stab.contains(name))
                out[std::string("stab_") + name] = stab[name];
        }
        if (stab.contains("linklayer"))
            out["stab_linklayer"] = stab["linklayer"];
    }
    return out;
}

// json is empty when tc failed and also when it exited 0 with output that does not parse, so
// callers look at run first to tell these apart.
struct Query {
    ProgramRun run;
    std::optional<Json> json;
};

Query tc_query(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"tc", "-j", "-s", "-d"};
    argv.insert(argv.end(), args.begin(), args.end());
    Query q{run_program(argv), std::nullopt};
    // Output of a failed or cut-off run is not parsed, since it may stop in the middle. Such a run
    // has exit code -1.
    if (q.run.exit_code == 0) {
        Json parsed = tcdialect::parse_answer(q.run.out);
        if (!parsed.is_discarded())
            q.json = std::move(parsed);
    }
    return q;
}

std::string first_line(const std::string &text)
{
    // Without a newline find gives npos, and substr then takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The order of the tests matters: a run that did not start, timed out or wrote too much has exit
// code -1 as well, and would otherwise be reported as a plain "failed (exit -1)".
std::string tc_failure(const ProgramRun &run, const std::string &what)
{
    if (!run.started)
        return "cannot run tc (not found on PATH?)";
    if (run.timed_out)
        return "tc " + what + " did not answer within " +
               std::to_string(g_limits.timeout_ms / 1000) + " s (--timeout); it was ended";
    if (run.too_large)
        return "tc " + what + " wrote more than " + std::to_string(g_limits.output_bytes >> 20) +
               " MiB; it was ended";
    // An error message on stderr is preferred; stdout serves when stderr stayed empty.
    const std::string said = first_line(run.err.empty() ? run.out : run.err);
    return "tc " + what + " failed (exit " + std::to_string(run.exit_code) + ")" +
           (said.empty() ? "" : ": " + said);
}

// Refuses a value beyond 32 bits instead of cutting it: 4294967297 would otherwise become priority
// 1 and pass for another filter.
uint32_t pref_of(const Json &v)
{
    const uint64_t pref = json_u64(v);
    if (pref > UINT32_MAX)
        throw OutOfRange("a filter priority of " + std::to_string(pref) + ", out of range");
    return static_cast<uint32_t>(pref);
}

// The parent comes from the caller, who knows which hook or qdisc was asked, and not from the
// entries. The handle is left unset, since TcObject::key identifies a filter by parent, priority
// and protocol.
void filters_from_json(LiveRead &read, const std::string &dev, const std::string &parent,
                       const Json &answer)
{
    for (const Json &entry : tcdialect::filter_nodes(answer)) {
        // A copy, because the match keys are rewritten in it below.
        Json opts = entry["options"];
        // The "matches" array that parse_answer collects becomes "match", a list of key_text
        // strings, which is the name and shape object_of_line gives a script's u32 filter.
        if (const auto matches = opts.find("matches"); matches != opts.end()) {
            Json keys = Json::array();
            for (const Json &key : *matches)
                keys.push_back(key_text(key));
            opts.erase("matches");
            opts["match"] = keys;
        }
        TcObject f;
        f.dev = dev;
        f.object = "filter";
        f.kind = entry.value("kind", std::string());
        f.parent = parent;
        f.pref = pref_of(entry.value("pref", Json(0)));
        f.protocol = entry.value("protocol", std::string("all"));
        // An empty protocol is treated like a missing one, so that the object's key agrees with a
        // script line that names none.
        if (f.protocol.empty())
            f.protocol = "all";
        f.options = opts;
        read.objects.push_back(std::move(f));
    }
}

void add_filters(LiveRead &read, const std::string &dev, const std::vector<std::string> &where,
                 const std::string &parent)
{
    std::vector<std::string> args{"filter", "show", "dev", dev};
    args.insert(args.end(), where.begin(), where.end());
    Query q = tc_query(args);
    // These two are real failures and must be told apart from the plain nonzero exit below, which
    // is passed over. Setting read.error here makes read_device stop its loop.
    if (q.run.timed_out || q.run.too_large) {
        read.tc_missing = read.timed_out = q.run.timed_out;
        read.error = tc_failure(q.run, "filter show dev " + dev);
        return;
    }
    if (q.run.exit_code != 0)
        return;  // a hook or qdisc that takes no filters
    // tc succeeded but its output is not JSON, so the same question is put again without -j and
    // the text form is read.
    if (!q.json) {
        std::vector<std::string> argv{"tc", "filter", "show", "dev", dev};
        argv.insert(argv.end(), where.begin(), where.end());
        filters_from_json(read, dev, parent, tcdialect::filters_from_text(run_program(argv).out));
        return;
    }
    filters_from_json(read, dev, parent, *q.json);
}

// The library's prefix "/var/tc-" as its directory and its file name part.
std::string script_dir()
{
    // The slash stays with the directory: "/var/tc-" gives "/var/" here and "tc-" in
    // script_file_prefix, so the two parts join back to the whole prefix.
    const std::string prefix = tcline::script_prefix();
    return prefix.substr(0, prefix.rfind('/') + 1);
}

std::string script_file_prefix()
{
    const std::string prefix = tcline::script_prefix();
    return prefix.substr(prefix.rfind('/') + 1);
}

// A sort key for a file's modification time, used by device_scripts. The zero-padded fixed widths
// make text order equal time order; unpadded, "10" would sort before "9". A file that cannot be
// examined gets an empty key and sorts first.
std::string mtime_order_key(const fs::path &p)
{
    struct stat st {};
    // lstat takes the time of a symlink itself, not of what it points to.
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

// Gives the reason for refusing a file, or an empty string when it may be read. It expects the
// result of lstat, since stat would follow a symlink and hide it.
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
    // Fewer bits than 0644 are fine, so 0600 passes, while 0664 leaves 0020 and is refused. The
    // mask 07777 brings in the setuid, setgid and sticky bits.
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
std::string read_script(const fs::path &path, std::string &text)
{
    // The text is appended to, so the caller passes an empty string. The checks run on the name
    // before the open, and the fstat below ties the opened file to what was checked.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        return std::strerror(errno);
    if (std::string why = script_refusal(named); !why.empty())
        return why;
    // O_NOFOLLOW makes the open fail if the name has become a symlink since lstat, O_NONBLOCK
    // keeps a FIFO put in its place from blocking the open, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    std::string why;
    // The same inode on the same device means the file opened is the one script_refusal looked at.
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
        // The size seen by lstat can be outdated if the file grows meanwhile, so the bound is
        // applied to the bytes read as well.
        if (text.size() > kScriptBytesMax)
            why = "larger than any script of the library";
    }
    ::close(fd);
    // A refused script leaves no partial text, so callers that split the text into lines see none.
    if (!why.empty())
        text.clear();
    return why;
}

// The length of a prefix from "24" or, for IPv4, a netmask "255.255.255.0"
// (the library writes the form it was given); none for a length beyond the
// address or a mask that is not contiguous.
std::optional<unsigned> prefix_length(const std::string &text, bool v6)
{
    const unsigned bits_max = v6 ? 128 : 32;
    if (!v6 && text.find('.') != std::string::npos) {
        in_addr mask{};
        if (inet_pton(AF_INET, text.c_str(), &mask) != 1)
            return std::nullopt;
        const uint32_t m = ntohl(mask.s_addr);
        const unsigned ones = static_cast<unsigned>(__builtin_popcount(m));
        if (ones != 0 && m != ~((1u << (32 - ones)) - 1) && ones != 32)
            return std::nullopt;
        return ones;
    }
    // to_u64 would accept "+24" or "24x", so the digits are checked separately.
    const std::optional<uint64_t> len = text.size() <= 3 ? to_u64(text) : std::nullopt;
    if (!len || *len > bits_max || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<unsigned>(*len);
}

Json prefix_keys(const std::string &prefix, bool v6)
{
    const size_t slash = prefix.find('/');
    const std::string addr = prefix.substr(0, slash);
    const unsigned bits_max = v6 ? 128 : 32;
    unsigned len = bits_max;
    if (slash != std::string::npos) {
        const std::optional<unsigned> given = prefix_length(prefix.substr(slash + 1), v6);
        // "?" has no slash or offset, so it equals no key that key_text can produce, and an
        // unreadable prefix shows as a difference.
        if (!given)
            return Json::array({"?"});
        len = *given;
    }
    unsigned char bytes[16] = {};
    if (inet_pton(v6 ? AF_INET6 : AF_INET, addr.c_str(), bytes) != 1)
        return Json::array({"?"});
    Json keys = Json::array();
    // Rounded up, so a partly covered word still gets a key: 48 bits need 2 words.
    const unsigned words = (len + 31) / 32;
    for (unsigned w = 0; w < words; ++w) {
        uint32_t value = 0;
        for (unsigned b = 0; b < 4; ++b)
            value = (value << 8) | bytes[w * 4 + b];
        // At least 1 here, because w stays below the rounded-up word count; the shift in the mask
        // is therefore at most 31.
        const unsigned bits = std::min(32u, len - w * 32);
        const uint32_t mask = bits == 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
        char key[48];
        std::snprintf(key, sizeof key, "%x/%x@%u", value & mask, mask, (v6 ? 24 : 16) + 4 * w);
        keys.push_back(key);
    }
    return keys;
}

// The child's input written and its output read as each pipe is ready, so
// that neither side waits on the other; a child that has not ended within
// the bound, or that says more than the bound, is killed.
void pump_pipes(ProgramRun &run, pid_t pid, int in_fd, int out_fd, int err_fd,
                const std::string *input)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole exchange; a child that keeps writing a little does not extend
    // it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_limits.timeout_ms);
    // If the child closes its stdin early, the write then fails with EPIPE, handled below, instead
    // of a signal ending this process. The setting stays in force after the call.
    signal(SIGPIPE, SIG_IGN);
    if (input == nullptr || input->empty()) {
        ::close(in_fd);
        // Closing the pipe at once gives the child end of input, and poll skips an entry whose
        // descriptor is -1.
        in_fd = -1;
    } else {
        // A blocking write of input larger than the pipe's free space would stall here while the
        // child waits for its own output to be read.
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    size_t written = 0;
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    auto shut = [](pollfd &fd) {
        ::close(fd.fd);
        // The -1 marks the pipe as closed for poll, for the loop condition and for the final
        // cleanup, so no descriptor is closed twice.
        fd.fd = -1;
    };
    // Runs until both outputs have ended. Unwritten input does not keep it going, since the child
    // may end without reading it all.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        // Waits at most a second at a time, which also keeps the value within int; the time left
        // is worked out afresh on each round.
        if (poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not POLLIN alone: a hangup without data shows up as a
            // read of 0, which closes the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0)
                sinks[i]->append(chunk, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                shut(fds[i]);
        }
        // The bound is on both outputs together and is tested after the reads, so the text kept
        // can exceed it by up to two chunks.
        if (run.out.size() + run.err.size() > g_limits.output_bytes) {
            run.too_large = true;
            break;
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(fds[2].fd, input->data() + written, input->size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // Closing after the last byte is what gives the child its end of input. EAGAIN just
            // means the pipe is full, and the rest goes out on a later round.
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input->size())
                shut(fds[2]);
        }
    }
    // The caller waits for the child next, and without the kill that wait could last as long as
    // the child likes.
    if (run.timed_out || run.too_large)
        kill(pid, SIGKILL);
    for (pollfd &fd : fds) {
        if (fd.fd >= 0)
            shut(fd);
    }
}

}  // namespace

// Runs a program found on PATH, with optional input, and collects its output. A program that
// cannot be started is told by started being false, and any run without a regular exit has exit
// code -1, so callers can test exit_code for 0 first and look for the reason afterwards.
ProgramRun run_program(const std::vector<std::string> &argv, const std::string *input)
{
    ProgramRun run;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(in_pipe, O_CLOEXEC) != 0)
        return run;
    // Tells a failed exec from a program that ran. A successful exec closes the write end through
    // O_CLOEXEC and the parent reads nothing; a failed one sends its errno.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return run;
    // Leaves nothing in this process's output buffers for the child to inherit a copy of.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 copies do not carry the close-on-exec flag, so these three survive the exec while
        // the pipe ends themselves go away.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        dup2(in_pipe[0], STDIN_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        const int err = errno;
        (void)!::write(ready[1], &err, sizeof err);
        // _exit skips the exit handlers and stream buffers inherited from the parent. The 127 does
        // not reach the caller, since started is false then and exit_code becomes -1.
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    ::close(ready[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(in_pipe[1]);
        ::close(ready[0]);
        return run;
    }
    int exec_errno = 0;
    // Blocks until the exec has succeeded or failed. The parent's copy of the write end has to be
    // closed by now, or the read would not see the end of the pipe.
    run.started = ::read(ready[0], &exec_errno, sizeof exec_errno) != sizeof exec_errno;
    ::close(ready[0]);
    pump_pipes(run, pid, in_pipe[1], out_pipe[0], err_pipe[0], run.started ? input : nullptr);
    int status = 0;
    // Repeated after a signal, so that the child is reaped and status is filled in before it is
    // used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool ended = run.timed_out || run.too_large;
    // A child ended by a signal has no exit status and reports -1, like one that was cut off at a
    // limit.
    run.exit_code = run.started && !ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void set_run_limits(const RunLimits &limits) { g_limits = limits; }

// Invalid UTF-8, as a device or tc may supply, is replaced; the library's default would throw in
// the middle of a report. An indent of -1 gives a single line.
std::string dump_json(const Json &doc, int indent)
{
    return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The name under which an object is identified, such as "qdisc 2:" or "filter 2: pref 10 ip".
// Filters have no handle here, so one without a priority falls back to its kind, and filters that
// agree in all these parts share a key.
std::string TcObject::key() const
{
    if (object == "filter") {
        std::string k = "filter " + parent;
        if (pref != 0)
            k += " pref " + std::to_string(pref) + " " + protocol;
        else
            k += " " + kind;
        return k;
    }
    return object + " " + handle;
}

// Brings handles to one spelling so they compare as text: "2:0" becomes "2:", "ffff:ffff" becomes
// "root", and "2:10" stays as it is.
std::string qdisc_handle(std::string_view handle)
{
    if (handle == "ffff:ffff")
        return "root";
    const size_t colon = handle.find(':');
    if (colon != std::string_view::npos && handle.substr(colon + 1) == "0")
        return std::string(handle.substr(0, colon + 1));
    return std::string(handle);
}

std::string parent_of_qdisc(std::string_view parent) { return qdisc_handle(parent); }

// A class directly below its qdisc counts as "root", because tc marks it that way in its answer:
// "2:" and "2:0" give "root", while "2:1" names a parent class and is kept.
std::string parent_of_class(std::string_view parent)
{
    const std::string p = qdisc_handle(parent);
    return p.ends_with(':') ? "root" : p;
}

// Builds from a script line the object tc should report once the line has run. Handles, option
// names and units must follow the JSON converters, or an object that is in place would look
// different. The options read through line.field without a test are ones the line must have for
// its kind.
TcObject object_of_line(const tcline::Line &line)
{
    TcObject o;
    o.dev = line.dev();
    o.object = line.object();
    o.kind = line.kind();
    o.line = line;
    // A missing or unreadable field counts as 0. Base 0 lets a line write the number in hex with
    // 0x.
    auto number = [&](const char *name) -> uint64_t {
        const tcline::Field *f = line.field(name);
        return f != nullptr ? to_u64(f->value, 0).value_or(0) : 0;
    };
    auto has = [&](const char *name) { return line.field(name) != nullptr; };
    if (o.object == "qdisc") {
        if (o.kind == "clsact") {
            // A clsact line is given its fixed handle and parent here, in the form tc reports
            // them.
            o.handle = "ffff:";
            o.parent = "ffff:fff1";
        } else {
            // tc takes only the major of a qdisc handle: "2:2" makes 2:.
            const std::string handle = line.handle();
            o.handle = handle.substr(0, handle.find(':') + 1);
            o.parent = parent_of_qdisc(line.parent());
        }
    } else if (o.object == "class") {
        o.handle = line.handle();
        o.parent = parent_of_class(line.parent());
    } else {
        o.parent = qdisc_handle(line.parent());
        o.pref = static_cast<uint32_t>(number("prio"));
        const tcline::Field *protocol = line.field("protocol");
        o.protocol = protocol != nullptr ? protocol->value : "all";
    }
    // Such kinds return with their options empty; only dev, object, kind, handle or parent,
    // priority and protocol are filled in.
    if (o.platform_kind())
        return o;
    if (o.kind == "tbf") {
        // The line holds kbit/s and the object bit/s, so 40000 becomes 40000000, the same unit
        // bits_of produces. Latency goes from milliseconds to microseconds in the same way.
        o.options["rate"] = number("rate") * 1000;
        o.options["burst"] = number("burst");
        o.options["latency"] = number("latency") * 1000;
        o.options["mpu"] = number("mpu");
        if (has("stab_overhead")) {
            // A number beyond what the kernel keeps is kept as written: it
            // then differs from whatever the kernel holds.
            const std::string &overhead = line.field("stab_overhead")->value;
            int64_t value = 0;
            const auto [end, ec] =
                std::from_chars(overhead.data(), overhead.data() + overhead.size(), value);
            // The end is checked so that a number with trailing text is kept as written too, not
            // cut to its leading digits. The type is signed, so a negative overhead stays
            // negative.
            if (ec == std::errc() && end == overhead.data() + overhead.size())
                o.options["stab_overhead"] = value;
            else
                o.options["stab_overhead"] = overhead;
            o.options["stab_mtu"] = number("stab_mtu");
            o.options["stab_mpu"] = number("stab_mpu");
            o.options["stab_tsize"] = number("stab_tsize");
            o.options["stab_linklayer"] = line.field("stab_linklayer")->value;
        }
    } else if (o.kind == "htb" && o.object == "qdisc") {
        // tc reads the default class in hex.
        o.options["default"] = to_u64(line.field("default")->value, 16).value_or(0);
    } else if (o.kind == "htb") {
        o.options["rate"] = number("rate") * 1000;
        o.options["ceil"] = number("ceil") * 1000;
        o.options["burst"] = number("burst");
        o.options["overhead"] = number("overhead");
    } else if (o.kind == "prio") {
        o.options["bands"] = number("bands");
        o.options["priomap"] = line.field("priomap")->value;
    } else if (o.kind == "u32") {
        o.options["flowid"] = line.field("flowid")->value;
        // The protocol decides how the address is read, so it has to be set before this point.
        o.options["match"] = prefix_keys(line.field("dst")->value, o.protocol == "ipv6");
    }
    return o;
}

namespace {

void qdiscs_from_json(LiveRead &read, const std::string &dev, const Json &answer)
{
    for (const Json &entry : answer) {
        TcObject q;
        q.dev = dev;
        q.object = "qdisc";
        q.kind = entry.value("kind", std::string());
        q.handle = entry.value("handle", std::string());
        // tc marks the top qdisc with a "root" flag in place of a parent.
        q.parent = entry.value("root", false) ? "root" : entry.value("parent", std::string());
        q.options = comparable_options(q.kind, entry.value("options", Json::object()),
                                       entry.value("stab", Json()));
        q.counters = counters_of(entry);
        read.objects.push_back(std::move(q));
    }
}

// An htb class under the names object_of_line uses; other classes as tc has
// them, without their counters.
Json class_options(const std::string &kind, const Json &entry)
{
    // A class carries its options directly in its entry, so the whole entry goes through the
    // conversion, and the counters and the identity, which TcObject holds elsewhere, are taken out
    // afterwards.
    if (kind != "htb") {
        Json out = comparable_options(kind, entry, Json());
        for (const char *stat : {"bytes", "packets", "drops", "overlimits", "requeues", "backlog",
                                 "qlen", "class", "handle", "parent", "root", "leaf", "stats"})
            out.erase(stat);
        return out;
    }
    Json out = Json::object();
    for (const char *name : {"rate", "ceil"}) {
        if (entry.contains(name))
            out[name] = bits_of(entry[name]);
    }
    for (const char *name : {"burst", "cburst", "overhead", "prio", "quantum", "level"}) {
        if (entry.contains(name))
            out[name] = json_size(entry[name]);
    }
    return out;
}

// Takes the raw text, not JSON, because class_answer accepts both of the forms tc may print
// classes in.
void classes_from_answer(LiveRead &read, const std::string &dev, const std::string &text)
{
    const Json classes = tcdialect::class_answer(text);
    if (!classes.is_array())
        throw OutOfRange("a class list that is not a list");
    for (const Json &entry : classes) {
        TcObject c;
        c.dev = dev;
        c.object = "class";
        c.kind = entry.value("class", std::string());
        c.handle = entry.value("handle", std::string());
        c.parent = entry.value("root", false) ? "root" : parent_of_class(entry.value("parent", ""));
        c.options = class_options(c.kind, entry);
        c.counters = counters_of(entry);
        read.objects.push_back(std::move(c));
    }
}

// The qdiscs come first, since they tell which filter lists exist to be asked for. Any error set
// on the way ends the reading, and guarded then drops the objects collected so far.
LiveRead read_device(const std::string &dev)
{
    LiveRead read;
    Query qd = tc_query({"qdisc", "show", "dev", dev});
    if (qd.run.exit_code != 0 || !qd.json) {
        // A timeout sets both flags, while a plain failure of tc sets neither and leaves just the
        // error text.
        read.tc_missing = !qd.run.started || qd.run.timed_out;
        read.timed_out = qd.run.timed_out;
        read.error = qd.run.exit_code == 0 ? "tc qdisc show gave no JSON"
                                           : tc_failure(qd.run, "qdisc show dev " + dev);
        return read;
    }
    qdiscs_from_json(read, dev, *qd.json);
    // Run directly and not through tc_query, which would keep no JSON for classes printed as text.
    const ProgramRun cls = run_program({"tc", "-j", "-s", "-d", "class", "show", "dev", dev});
    if (cls.exit_code != 0) {
        read.tc_missing = read.timed_out = cls.timed_out;
        read.error = tc_failure(cls, "class show dev " + dev);
        return read;
    }
    classes_from_answer(read, dev, cls.out);

    // Walks a copy: add_filters appends to read.objects, and a reallocation there would leave the
    // loop on freed elements.
    for (const TcObject &q : std::vector<TcObject>(read.objects.begin(), read.objects.end())) {
        if (q.object != "qdisc")
            continue;
        // A clsact qdisc has two separate filter lists, so each hook is asked for by name and gets
        // a parent of its own.
        if (q.kind == "clsact") {
            add_filters(read, dev, {"ingress"}, "ffff:fff2");
            add_filters(read, dev, {"egress"}, "ffff:fff3");
        } else if (q.kind == "ingress") {
            // The older ingress qdisc has a single list, whose filters hang on the qdisc itself.
            add_filters(read, dev, {"ingress"}, "ffff:");
        } else if (!q.handle.empty() && q.handle != "0:" && q.kind != "noqueue") {
            add_filters(read, dev, {"parent", q.handle}, q.handle);
        }
        if (!read.error.empty())
            break;
    }
    return read;
}

}  // namespace

namespace {

// tc's answer is input like any other: one of a type or range this tool
// does not take is reported as such, never trusted or aborted on.
template <typename Read>
LiveRead guarded(Read read_all)
{
    try {
        LiveRead read = read_all();
        // An error comes with no objects, so a partial reading is not taken for the full state of
        // the device.
        if (!read.error.empty())
            read.objects.clear();
        return read;
    } catch (const Json::exception &e) {
        return LiveRead{
            {},
            "tc gave JSON of a shape this tool does not read (" + std::string(e.what()) + ")",
            false,
            false};
    } catch (const OutOfRange &e) {
        // The messages of OutOfRange are phrases such as "a rate of ... out of range", written to
        // follow these words.
        return LiveRead{{}, std::string("tc reported ") + e.what(), false, false};
    }
}

}  // namespace

LiveRead read_live(const std::string &dev)
{
    return guarded([&] { return read_device(dev); });
}

// The same conversion as read_live on texts given by the caller, without running tc. Every filter
// is placed under "2:", whatever its entry says.
LiveRead read_tc_answers(const std::string &dev, const std::string &qdiscs,
                         const std::string &classes, const std::string &filters)
{
    return guarded([&] {
        LiveRead read;
        const Json q = tcdialect::parse_answer(qdiscs);
        if (q.is_discarded()) {
            read.error = "tc qdisc show gave no JSON";
            return read;
        }
        qdiscs_from_json(read, dev, q);
        classes_from_answer(read, dev, classes);
        const Json f = tcdialect::parse_answer(filters);
        filters_from_json(read, dev,
                          "2:", f.is_discarded() ? tcdialect::filters_from_text(filters) : f);
        return read;
    });
}

// Names the devices that have scripts in a directory, sorted and without duplicates. A directory
// that cannot be opened gives an empty list, not an exception.
std::vector<std::string> script_devices(const std::string &dir)
{
    std::set<std::string> devices;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        // The name is put under the library's own directory because script_names reads full script
        // paths, while dir may be another place.
        const std::string path = script_dir() + entry.path().filename().string();
        const std::vector<tcline::ScriptName> names = tcline::script_names(path);
        if (names.empty())
            continue;
        // The device the lines name decides between the readings of the path.
        std::string text;
        // The refusal is ignored on purpose here: the text is then empty, and the first reading of
        // the name stands.
        read_script(entry.path(), text);
        std::string dev = names.front().dev;
        // The first line that parses settles it, and later lines are not looked at. If its device
        // matches none of the readings, the first reading stays.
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

// Looks for one file per script kind and returns those found from oldest to newest. A refused file
// is still listed, with its reason in refused and no text, so the caller can report it.
std::vector<ScriptFile> device_scripts(const std::string &dev, const std::string &dir)
{
    std::vector<std::pair<std::string, ScriptFile>> found;
    const auto &kinds = tcline::script_kinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        const fs::path file = fs::path(dir) / (script_file_prefix() + dev + kinds[i].suffix);
        std::error_code ec;
        // symlink_status does not follow links, so a dangling symlink counts as present and is
        // reported as refused instead of being passed over.
        if (!fs::exists(fs::symlink_status(file, ec)))
            continue;
        // The path recorded is the library's own, even when the file was read from another dir.
        ScriptFile s{tcline::script_prefix() + dev + kinds[i].suffix, dev, &kinds[i], {}, {}};
        s.refused = read_script(file, s.text);
        // A path that reads as another device's script belongs to that one
        // when its lines say so ("a-tafilter.setup" of device a).
        const std::vector<std::string> lines = tcline::split_lines(s.text);
        // A refused or empty script has no lines, so it stays with the device its name was built
        // from.
        if (!lines.empty()) {
            if (auto parsed = tcline::parse_line(lines.front());
                parsed.line && parsed.line->dev() != dev)
                continue;
        }
        // The kind's index after the slash settles the order of files with equal times.
        found.emplace_back(mtime_order_key(file) + "/" + std::to_string(i), std::move(s));
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<ScriptFile> out;
    for (auto &f : found)
        out.push_back(std::move(f.second));
    return out;
}

// Writes a rate with the largest unit that keeps it whole: 40000000 is divided twice and gives
// "40Mbit", while 1500000 stops after one step as "1500Kbit".
std::string tc_rate_text(uint64_t bits)
{
    static const char *const units[] = {"", "K", "M", "G", "T"};
    size_t i = 0;
    for (; i < 4; ++i) {
        if (bits < 1000)
            break;
        // A remainder stops the division only below a million. Above that the division goes on and
        // drops it, so 1234567 gives "1234Kbit".
        if (bits % 1000 != 0 && bits < 1000 * 1000)
            break;
        bits /= 1000;
    }
    return std::to_string(bits) + units[i] + "bit";
}

// Gives text such as "action mirred egress redirect dev ifb0 (12 pkt)", or "action gact drop" for
// an action without a target device. The packet count appears only when tc sent statistics.
std::string action_text(const Json &action)
{
    std::string out = "action " + action.value("kind", std::string("?"));
    if (action.contains("to_dev"))
        out += " " + action.value("direction", std::string()) + " " +
               action.value("mirred_action", std::string()) + " dev " +
               action.value("to_dev", std::string());
    else if (const auto control = action.find("control_action");
             control != action.end() && control->is_object())
        out += " " + control->value("type", std::string());
    if (const auto stats = action.find("stats"); stats != action.end() && stats->is_object())
        out += " (" + std::to_string(json_u64(stats->value("packets", Json(0)))) + " pkt)";
    return out;
}

// The device of the first redirecting action, or an empty string for anything else. A mirred
// action that mirrors is passed over, since the packet itself goes on.
std::string redirect_target(const TcObject &o)
{
    const auto actions = o.options.find("actions");
    if (o.object != "filter" || actions == o.options.end() || !actions->is_array())
        return "";
    for (const Json &action : *actions) {
        if (action.value("kind", std::string()) == "mirred" &&
            action.value("mirred_action", std::string()) == "redirect")
            return action.value("to_dev", std::string());
    }
    return "";
}

// Undoes the unit conversions of the readers for display: 40000000 bit/s shows as "40000kbit" and
// 50000 microseconds as "50ms", with fractions cut off. Objects, nulls and arrays under other
// names do not appear.
std::string options_text(const TcObject &o)
{
    std::string out;
    auto add = [&](const std::string &text) { out += (out.empty() ? "" : " ") + text; };
    for (const auto &[name, value] : o.options.items()) {
        if (name.ends_with("_text"))
            continue;
        if ((name == "rate" || name == "ceil" || name == "bandwidth") && value.is_number())
            add(name + " " + std::to_string(value.get<uint64_t>() / 1000) + "kbit");
        else if ((name == "burst" || name == "cburst" || name == "mpu") && value.is_number())
            add(name + " " + std::to_string(value.get<uint64_t>()) + "b");
        else if (name == "latency" && value.is_number())
            add(name + " " + std::to_string(value.get<uint64_t>() / 1000) + "ms");
        else if (name == "match" && value.is_array()) {
            // The entries must be strings, as key_text and prefix_keys make them; get throws on
            // any other type.
            for (const Json &key : value)
                add("match " + key.get<std::string>());
        } else if (name == "actions" && value.is_array()) {
            for (const Json &action : value)
                add(action_text(action));
        } else if (value.is_string())
            add(name + " " + value.get<std::string>());
        else if (value.is_number() || value.is_boolean())
            add(name + " " + dump_json(value, -1));
    }
    return out;
}

// Follows the order and wording of tc's own statistics, with the backlog as bytes and then
// packets: "backlog 3000b 2p".
std::string counters_text(const Counters &c)
{
    return "sent " + std::to_string(c.bytes) + " bytes " + std::to_string(c.packets) +
           " pkt, dropped " + std::to_string(c.drops) + ", overlimits " +
           std::to_string(c.overlimits) + ", requeues " + std::to_string(c.requeues) +
           ", backlog " + std::to_string(c.backlog) + "b " + std::to_string(c.qlen) + "p";
}

}  // namespace jxqosctl
