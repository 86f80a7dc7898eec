// What the kernel holds, read through the machine's tc, and what the library
// meant, read from its scripts: both as one kind of object, so that status,
// verify and the pictures treat them alike.
#ifndef JXQOSCTL_LIVE_H
#define JXQOSCTL_LIVE_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tc_line.h"

namespace jxqosctl {

using Json = nlohmann::ordered_json;

// JSON text for output: bytes that are not UTF-8 (a device name may hold
// any) become U+FFFD rather than an exception.
std::string dump_json(const Json &doc, int indent = 2);

// A program run to its end: exit code (-1 when it could not start or was
// killed), its standard output and error.
struct ProgramRun {
    bool started = false;
    int exit_code = -1;
    bool timed_out = false;  // killed when it had not ended within the bound
    bool too_large = false;  // killed when it wrote more than the bound
    std::string out;
    std::string err;
};

// Bounds on every program the tool runs: tc that never answers or that
// floods ends the run, reported, instead of hanging or growing the tool.
struct RunLimits {
    unsigned timeout_ms = 10000;
    size_t output_bytes = 16u << 20;
};
void set_run_limits(const RunLimits &limits);
// Runs argv[0] found on PATH, with input (when given) on its standard input.
ProgramRun run_program(const std::vector<std::string> &argv, const std::string *input = nullptr);

struct Counters {
    uint64_t bytes = 0;
    uint64_t packets = 0;
    uint64_t drops = 0;
    uint64_t overlimits = 0;
    uint64_t requeues = 0;
    uint64_t backlog = 0;  // bytes
    uint64_t qlen = 0;     // packets
};

// One qdisc, class or filter of a device, as tc reports it or as a script
// line makes it. Handles are written as tc prints them: "2:" for a qdisc,
// "2:1" for a class, "root" for the top of a device or of a qdisc.
struct TcObject {
    std::string dev;
    std::string object;  // qdisc, class, filter
    std::string kind;
    std::string handle;  // "" for a filter
    std::string parent;
    uint32_t pref = 0;              // filter priority
    std::string protocol;           // filter protocol ("all" when none is given)
    Json options = Json::object();  // tc's view: rates in bit/s, sizes in bytes
    std::optional<Counters> counters;
    // Where a script made it.
    std::optional<tcline::Line> line;
    std::string script;
    std::size_t line_no = 0;

    // What identifies it on its device: "qdisc 2:", "class 2:1",
    // "filter 2: pref 1 ip".
    std::string key() const;
    bool platform_kind() const { return line && line->platform_kind(); }
};

// "10:0" -> "10:" for a qdisc or filter parent; "ffff:ffff" -> "root"; a
// class parent that is its qdisc ("2:0", "2:") -> "root".
std::string qdisc_handle(std::string_view handle);
std::string parent_of_qdisc(std::string_view parent);
std::string parent_of_class(std::string_view parent);

struct LiveRead {
    std::vector<TcObject> objects;  // qdiscs, then classes, then filters
    std::string error;              // the device or tc could not be read
    bool tc_missing = false;        // tc could not be started at all, or did not answer
    bool timed_out = false;         // tc did not answer within the bound
};
// `tc -j -s -d qdisc|class|filter show dev DEV`, the ingress and clsact
// hooks included.
LiveRead read_live(const std::string &dev);
// The same reading of answers given as text (qdisc and filter show as JSON,
// class show as JSON or text), for the fuzz harness and the tests.
LiveRead read_tc_answers(const std::string &dev, const std::string &qdiscs,
                         const std::string &classes, const std::string &filters);

// A script line as the object it makes (rates in bit/s as tc reports them).
TcObject object_of_line(const tcline::Line &line);

// The devices with a script of the library's kinds under dir (lock files and
// other files are left alone), sorted.
std::vector<std::string> script_devices(const std::string &dir = "/var");

struct ScriptFile {
    std::string path;
    std::string dev;
    const tcline::ScriptKind *kind;
    std::string text;
    std::string refused;  // why it was not read: not a file the library writes through
};
// The scripts of one device under dir, in the order they were last written.
// A file the library would not write through (a symlink, another user's, of
// more than one name, a mode beyond 0644) is named with why, never read.
std::vector<ScriptFile> device_scripts(const std::string &dev, const std::string &dir = "/var");

// Rates as tc prints them in text ("40Mbit", "12345Kbit"), from bit/s.
std::string tc_rate_text(uint64_t bits);

// An action of a filter as tc reports it: "action mirred egress redirect dev
// ifb0 (12 pkt)".
std::string action_text(const Json &action);
// The device a filter redirects packets to, "" when it redirects none.
std::string redirect_target(const TcObject &o);

// A line of kbit/s for rates, bytes for sizes: "rate 20000kbit burst 3200b".
std::string options_text(const TcObject &o);
std::string counters_text(const Counters &c);

}  // namespace jxqosctl

#endif
