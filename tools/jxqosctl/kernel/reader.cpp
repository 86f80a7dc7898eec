// SPDX-License-Identifier: MIT
#include "kernel/reader.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kernel/run_program.h"
#include "kernel/tc_dialect.h"

namespace jxqosctl {
namespace {

using OutOfRange = tcdialect::BadAnswer;
// The numbers of tc's answers, as the dialect reads them.
using tcdialect::json_u64;
using tcdialect::to_u64;

// A rate in bytes/s as tc reports it, in bit/s.
uint64_t bits_of(const Json &bytes_per_second)
{
    const uint64_t bytes = json_u64(bytes_per_second);
    // Dividing the limit instead of multiplying the rate keeps the test itself from wrapping:
    // 2305843009213693951 bytes/s is the highest rate that passes, and one more is refused.
    if (bytes > UINT64_MAX / 8)
        throw OutOfRange("a rate of " + std::to_string(bytes) + " bytes/s, out of range");
    return bytes * 8;
}

// A size of tc: a number, or text such as "3200b/1" or "6250b".
uint64_t json_size(const Json &v)
{
    // Text that to_u64 gives no value for counts as 0 here and is not an error.
    if (v.is_string())
        return to_u64(v.get<std::string>()).value_or(0);
    return json_u64(v);
}

// Builds one comparable string from a u32 key: value "a000000", mask "ff000000" and off 12 give
// "a000000/ff000000@12". A key without an offset gets -1 in its place, so it stays distinct from
// one at offset 0.
std::string key_text(const Json &key)
{
    return key.value("value", std::string()) + "/" + key.value("mask", std::string()) + "@" +
           dump_json(key.value("off", Json(-1)), -1);
}

// A counter that tc leaves out reads as 0. One that is present with an unsuitable type may throw,
// and guarded turns that into the error of the whole reading.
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
    // Callers pass an empty object when tc gives no options, so this refuses only options that are
    // present with another type.
    if (!opts.is_object())
        throw OutOfRange("options of " + kind + " that are not an object");
    Json out = Json::object();
    if (kind == "tbf") {
        // An option that tc did not report stays absent from the result and gets no default. A
        // rate of 6250000 bytes/s becomes 50000000 bit/s.
        if (opts.contains("rate"))
            out["rate"] = bits_of(opts["rate"]);
        if (opts.contains("burst"))
            out["burst"] = json_size(opts["burst"]);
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
        // The list becomes one string with single spaces between the bands: [1, 2, 2] gives "1 2
        // 2".
        if (opts.contains("priomap") && opts["priomap"].is_array()) {
            std::string map;
            for (const Json &band : opts["priomap"])
                map += (map.empty() ? "" : " ") + std::to_string(json_u64(band));
            out["priomap"] = map;
        }
    } else {
        // Other kinds keep their option names and values as tc has them, apart from the three
        // rates, which are turned into bit/s. class_options relies on this copy when it passes a
        // whole class entry as the options.
        for (const auto &[name, value] : opts.items()) {
            if (name == "rate" || name == "ceil" || name == "bandwidth")
                out[name] = bits_of(value);
            else
                out[name] = value;
        }
    }
    // The stab_ prefix keeps size table values apart from the qdisc's own options: a tbf can have
    // both mpu and stab_mpu. A missing stab arrives as null and adds nothing.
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

ProgramRun tc_query(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"tc", "-j", "-s", "-d"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// An answer of the dialect's reading, or why it is none: "tc qdisc show gave
// no JSON (an object that does not end at byte 70)".
template <typename ReadAs>
std::optional<Json> answer_of(LiveRead &read, const std::string &what, const std::string &text,
                              ReadAs read_as)
{
    try {
        return read_as(text);
    } catch (const tcdialect::NotJson &e) {
        read.error = "tc " + what + " gave no JSON (" + e.what() + ")";
        return std::nullopt;
    }
}

// Gives the text up to the first newline, or all of it when there is none, without trailing spaces
// and carriage returns. Empty text gives an empty string.
std::string first_line(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// What a tc that did not answer said, and what the operator can do about it.
std::string tc_failure(const ProgramRun &run, const std::string &what)
{
    if (!run.started)
        return "cannot run tc (not found on PATH?); install iproute2";
    if (run.timed_out)
        return "tc " + what + " did not answer within " +
               std::to_string(run_limits().timeout_ms / 1000) +
               " s (--timeout); it was ended (a longer --timeout may do)";
    if (run.too_large)
        return "tc " + what + " wrote more than " +
               std::to_string(run_limits().output_bytes >> 20) + " MiB; it was ended";
    if (run.signal != 0)
        return "tc " + what + " was killed by signal " + std::to_string(run.signal) +
               "; run it by hand to see what ends it";
    const std::string said = first_line(run.err.empty() ? run.out : run.err);
    if (said.find("\"-j\" is unknown") != std::string::npos)
        return "tc has no -j (tc 4.x); install iproute2 >= 4.19";
    return "tc " + what + " failed (exit " + std::to_string(run.exit_code) + ")" +
           (said.empty() ? "" : ": " + said);
}

// tc's own answer that the device is not there, as every generation words it.
bool says_no_device(const ProgramRun &run)
{
    return run.started && run.exit_code > 0 &&
           (run.err.find("Cannot find device") != std::string::npos ||
            run.err.find("No such device") != std::string::npos);
}

// A query that did not give an answer: the device absent, or tc unable to say.
void failed_query(LiveRead &read, const ProgramRun &run, const std::string &what)
{
    read.tc_not_run = !run.started;
    read.no_device = says_no_device(run);
    read.error =
        read.no_device ? "no such device (tc: " + first_line(run.err) + ")" : tc_failure(run, what);
}

// A device as the kernel of the tool's own network namespace has it. Asked
// through syscall(2), which the tool links already: the router build then
// imports nothing more from the C library (each import is a GOT entry of the
// size the router counts).
struct DeviceFlags {
    bool asked = false;  // the kernel answered (there is such a device, or none)
    bool exists = false;
    unsigned flags = 0;
};

DeviceFlags device_flags(const std::string &name)
{
    DeviceFlags out;
    if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos) {
        out.asked = true;  // no device has such a name
        return out;
    }
    const long fd = syscall(SYS_socket, AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return out;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    const long got = syscall(SYS_ioctl, fd, SIOCGIFFLAGS, &ifr);
    const int error = errno;
    close(static_cast<int>(fd));
    out.asked = got == 0 || error == ENODEV;
    out.exists = got == 0;
    out.flags = got == 0 ? static_cast<unsigned short>(ifr.ifr_flags) : 0u;
    return out;
}

// Down, or up without a carrier; a device that cannot be asked is taken as
// up (tc says the rest).
bool link_is_down(const std::string &dev)
{
    const DeviceFlags d = device_flags(dev);
    return d.exists && ((d.flags & IFF_UP) == 0 || (d.flags & IFF_RUNNING) == 0);
}

// tc prints a redirect whose device was deleted as "*", or by a name of the
// past: either is no device of this namespace now.
void mark_gone_targets(LiveRead &read)
{
    for (TcObject &o : read.objects) {
        const std::string target = redirect_target(o);
        if (target.empty())
            continue;
        const DeviceFlags d = device_flags(target);
        if (d.asked && !d.exists)
            o.gone_target = target;
    }
}

// Refuses a priority that does not fit 32 bits, such as 4294967296, which the cast would otherwise
// turn into 0.
uint32_t pref_of(const Json &v)
{
    const uint64_t pref = json_u64(v);
    if (pref > UINT32_MAX)
        throw OutOfRange("a filter priority of " + std::to_string(pref) + ", out of range");
    return static_cast<uint32_t>(pref);
}

// Appends one object for each node that filter_nodes keeps. The parent comes from the caller, who
// knows which hook or qdisc was asked about, and not from the entry.
void filters_from_json(LiveRead &read, const std::string &dev, const std::string &parent,
                       const Json &answer)
{
    for (const Json &entry : tcdialect::filter_nodes(answer)) {
        // filter_nodes keeps only entries that have an options object, which this lookup on a
        // const value depends on. The copy leaves the answer itself unchanged by the renaming
        // below.
        Json opts = entry["options"];
        // The matches list that parse_answer gathers becomes a list of key_text strings under
        // "match". The strings are built before the erase, since erasing invalidates the iterator.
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
    const ProgramRun run = tc_query(args);
    if (!run.started || run.timed_out || run.too_large || run.signal != 0) {
        failed_query(read, run, "filter show dev " + dev);
        return;
    }
    if (run.exit_code != 0)
        return;  // a hook or qdisc that takes no filters
    if (const std::optional<Json> answer =
            answer_of(read, "filter show", run.out, tcdialect::filter_answer))
        filters_from_json(read, dev, parent, *answer);
}

}  // namespace

namespace {

// Keys that are missing give empty strings, but an entry that is not an object makes value()
// throw, which guarded reports as an unexpected shape.
void qdiscs_from_json(LiveRead &read, const std::string &dev, const Json &answer)
{
    for (const Json &entry : answer) {
        TcObject q;
        q.dev = dev;
        q.object = "qdisc";
        q.kind = entry.value("kind", std::string());
        q.handle = entry.value("handle", std::string());
        // A root qdisc is marked by a flag in tc's JSON, so the flag is tested before the parent
        // is looked up.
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
    if (kind != "htb") {
        // The whole entry is passed as the options, so identity and counters come along and are
        // erased below. Left in, they would make two equal classes differ by their traffic.
        Json out = comparable_options(kind, entry, Json());
        for (const char *stat : {"bytes", "packets", "drops", "overlimits", "requeues", "backlog",
                                 "qlen", "class", "handle", "parent", "root", "leaf", "stats"})
            out.erase(stat);
        return out;
    }
    Json out = Json::object();
    // tc gives both in bytes/s. class_from_text divides its parsed rates by 8 so that text answers
    // fit this same conversion.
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

void classes_from_answer(LiveRead &read, const std::string &dev, const std::string &text)
{
    const std::optional<Json> classes =
        answer_of(read, "class show", text, tcdialect::class_answer);
    if (!classes)
        return;
    for (const Json &entry : *classes) {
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

LiveRead read_device(const std::string &dev)
{
    LiveRead read;
    const ProgramRun qd = tc_query({"qdisc", "show", "dev", dev});
    if (qd.exit_code != 0) {
        failed_query(read, qd, "qdisc show dev " + dev);
        return read;
    }
    const std::optional<Json> qdiscs =
        answer_of(read, "qdisc show", qd.out, tcdialect::qdisc_answer);
    if (!qdiscs)
        return read;
    qdiscs_from_json(read, dev, *qdiscs);
    const ProgramRun cls = tc_query({"class", "show", "dev", dev});
    if (cls.exit_code != 0) {
        failed_query(read, cls, "class show dev " + dev);
        return read;
    }
    classes_from_answer(read, dev, cls.out);
    if (!read.error.empty())
        return read;

    for (const TcObject &q : std::vector<TcObject>(read.objects.begin(), read.objects.end())) {
        if (q.object != "qdisc")
            continue;
        if (q.kind == "clsact") {
            add_filters(read, dev, {"ingress"}, "ffff:fff2");
            add_filters(read, dev, {"egress"}, "ffff:fff3");
        } else if (q.kind == "ingress") {
            add_filters(read, dev, {"ingress"}, "ffff:");
        } else if (!q.handle.empty() && q.handle != "0:" && q.kind != "noqueue") {
            add_filters(read, dev, {"parent", q.handle}, q.handle);
        }
        if (!read.error.empty())
            break;
    }
    mark_gone_targets(read);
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
        if (!read.error.empty())
            read.objects.clear();
        return read;
    } catch (const Json::exception &e) {
        LiveRead read;
        read.error =
            "tc gave JSON of a shape this tool does not read (" + std::string(e.what()) + ")";
        return read;
    } catch (const OutOfRange &e) {
        LiveRead read;
        read.error = std::string("tc reported ") + e.what();
        return read;
    }
}

}  // namespace

LiveRead read_live(const std::string &dev)
{
    LiveRead read = guarded([&] { return read_device(dev); });
    if (!read.no_device)
        read.link_down = link_is_down(dev);
    return read;
}

LiveRead read_tc_answers(const std::string &dev, const std::string &qdiscs,
                         const std::string &classes, const std::string &filters)
{
    return guarded([&] {
        LiveRead read;
        const std::optional<Json> q =
            answer_of(read, "qdisc show", qdiscs, tcdialect::qdisc_answer);
        if (!q)
            return read;
        qdiscs_from_json(read, dev, *q);
        classes_from_answer(read, dev, classes);
        if (!read.error.empty())
            return read;
        if (const std::optional<Json> f =
                answer_of(read, "filter show", filters, tcdialect::filter_answer))
            filters_from_json(read, dev, "2:", *f);
        return read;
    });
}

}  // namespace jxqosctl
