/* SPDX-License-Identifier: MIT */
// One model of the tc lines libjxqos writes: every shape of line it can put
// in a batch script, parsed into named fields and printed back to the same
// text. Text that fits no shape is an error, never a guess. jxqosctl reads
// scripts and plans through it; the fuzz harness checks every line with it.
#ifndef JXQOSCTL_TC_LINE_H
#define JXQOSCTL_TC_LINE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tcline {

enum class FieldType {
    word,       // a command word, a device name, one of a few listed words, fixed text
    unsigned_,  // decimal
    signed_,    // decimal with an optional minus
    hex,        // 0 or 0x followed by hex digits
    handle,     // major:minor in hex ("10:0"), or major: ("100:")
    prefix,     // IPv4 or IPv6 prefix text
};

struct Field {
    std::string name;   // "rate", "burst", "stab_overhead", "handle", ...
    std::string value;  // as written, without its unit
    std::string unit;   // "kbit", "ms", "b" or ""
    FieldType type = FieldType::word;
};

struct Line {
    std::size_t shape = 0;      // index into shapes()
    std::vector<Field> fields;  // every field of the shape, in line order

    std::string object() const;  // qdisc, class or filter
    std::string cmd() const;     // add, change or del
    std::string dev() const;
    std::string handle() const;  // the qdisc handle or class id, "" for none
    std::string parent() const;  // "" for none (clsact)
    std::string kind() const;    // tbf, htb, u32, cake, ...
    // A kind of the router maker's that a stock tc cannot describe.
    bool platform_kind() const;
    // The fields other than object, command, device, handle and parent.
    std::vector<Field> options() const;
    const Field *field(std::string_view name) const;

    // The line again, from the fields: the parsed text for a parsed line.
    std::string text() const;
};

struct Shape {
    const char *object;
    const char *kind;
    bool platform_kind;
    const char *pattern;
};
const std::vector<Shape> &shapes();

struct Parsed {
    std::optional<Line> line;
    std::string error;  // set when the text has no known shape
};
// One line of a batch script, without its line feed.
Parsed parse_line(std::string_view text);

// A line of the shape with plain values: command add, handles 1:0 and
// parent ffff:ffff, numbers 8, the first of each choice, documentation
// prefixes. The kernel's kinds are probed with such lines.
Line example_line(std::size_t shape);
// Sets the value of every field of that name; false when there is none.
bool set_field(Line &line, std::string_view name, std::string_view value);

// A device name that may stand in a tc line: the library's own rule (the
// kernel's, 0xa0 counted as white space, and none of the bytes tc's batch
// reader interprets), from its sources.
bool batch_safe_device_name(std::string_view name);

// "/var/tc-": the library's scripts are "<prefix><dev><suffix>".
std::string script_prefix();

// The kinds of script the library runs with tc -batch, as
// "/var/tc-<dev><suffix>", in the order the library removes them.
struct ScriptKind {
    const char *name;    // setup, tafilter, guestfilter, ppelanfilter, qcadscpfilter, change
    const char *suffix;  // ".setup", "-tafilter.setup", ...
    const char *cmd;     // the command word of its lines
    bool deletes;        // may hold "filter del" lines
};
const std::vector<ScriptKind> &script_kinds();

struct ScriptName {
    std::string dev;
    const ScriptKind *kind;
};
// The readings of a path as a script: "/var/tc-a-tafilter.setup" is device a's
// tafilter script or device a-tafilter's setup script; longest suffix first.
// Other files (lock files, the platform's switch state) have none.
std::vector<ScriptName> script_names(std::string_view path);

// What is wrong with a batch script written for the given path, or "" when
// every line has a known shape, names the script's own device and carries the
// command word of its kind of script, and the text ends with a line feed.
std::string check_script(std::string_view path, std::string_view text);

// What is wrong with a command line given to system_no_sh, or "".
std::string check_command(std::string_view cmdline);

// A script's text as lines; a last line without a line feed is kept too.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace tcline

#endif
