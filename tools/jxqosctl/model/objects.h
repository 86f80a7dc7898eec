/* SPDX-License-Identifier: MIT */
// The tool's one kind of object: a qdisc, class or filter as the kernel
// holds it or as a script line makes it, so that status, verify and the
// pictures treat them alike; and how such objects read in a report.
#ifndef JXQOSCTL_MODEL_OBJECTS_H
#define JXQOSCTL_MODEL_OBJECTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/tc_dialect.h"
#include "model/tc_line.h"

namespace jxqosctl {

using Json = nlohmann::ordered_json;

// JSON text for output: bytes that are not UTF-8 (a device name may hold
// any) become U+FFFD rather than an exception.
std::string dump_json(const Json &doc, int indent = 2);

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
    // A redirect's target as tc names it, when no such device is there now.
    std::string gone_target;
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

// A script line as the object it makes (rates in bit/s as tc reports them).
TcObject object_of_line(const tcline::Line &line);

// An action of a filter as tc reports it: "action mirred egress redirect dev
// ifb0 (12 pkt)".
std::string action_text(const Json &action);
// The device a filter redirects packets to, "" when it redirects none.
std::string redirect_target(const TcObject &o);

// A line of kbit/s for rates, bytes for sizes: "rate 20000kbit burst 3200b".
std::string options_text(const TcObject &o);
std::string counters_text(const Counters &c);

// Numbers as the tool reads them, the kernel reader's.
using tcdialect::json_u64;
using tcdialect::to_u64;

}  // namespace jxqosctl

#endif
