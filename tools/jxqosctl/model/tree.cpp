// SPDX-License-Identifier: MIT
#include "model/tree.h"

#include <functional>
#include <set>

namespace jxqosctl {
namespace {

// Keeps the colon, so "10:1" gives "10:", the form a qdisc handle is compared in. Without a colon,
// find returns npos, the +1 wraps to 0 and the result is empty.
std::string major_of(const std::string &handle) { return handle.substr(0, handle.find(':') + 1); }

// The objects that hang directly under o.
std::vector<size_t> children_of(const std::vector<TcObject> &all, const TcObject &o)
{
    // Holds indices into all, in input order, so callers can track visited objects by index.
    std::vector<size_t> out;
    for (size_t i = 0; i < all.size(); ++i) {
        const TcObject &c = all[i];
        // Compares addresses, not contents, so o has to be an element of all and not a copy.
        if (&c == &o)
            continue;
        if (o.object == "qdisc") {
            // Only classes with parent "root" count here: class 1:10 with parent root goes under
            // qdisc "1:", while one with parent 1:1 is found through class 1:1.
            const bool own_class =
                c.object == "class" && c.parent == "root" && major_of(c.handle) == o.handle;
            // A filter names the qdisc's handle as its parent, except under clsact, where it names
            // a hook such as ffff:fff2 and the prefix has to match instead.
            const bool filter =
                c.object == "filter" &&
                (c.parent == o.handle || (o.kind == "clsact" && c.parent.starts_with("ffff:fff")));
            if (own_class || filter)
                out.push_back(i);
        } else if (o.object == "class") {
            // Filters are not matched here, so one whose parent is a class hangs under nothing.
            if ((c.object == "class" || c.object == "qdisc") && c.parent == o.handle)
                out.push_back(i);
        }
    }
    return out;
}

// ffff:fff1 is the parent a clsact qdisc is attached at, so a device can have two tops: its root
// qdisc and clsact.
bool is_top(const TcObject &o)
{
    return o.object == "qdisc" && (o.parent == "root" || o.parent == "ffff:fff1");
}

}  // namespace

// Lists every object exactly once, parents before their children. The entries point into objects,
// which must outlive the result and not be resized meanwhile.
std::vector<TreeEntry> tree_order(const std::vector<TcObject> &objects)
{
    std::vector<TreeEntry> out;
    std::set<size_t> seen;
    std::function<void(size_t, int)> visit = [&](size_t i, int depth) {
        // Stops at an object already listed, which also ends the recursion if parents form a loop.
        if (!seen.insert(i).second)
            return;
        out.push_back({&objects[i], depth});
        for (size_t child : children_of(objects, objects[i]))
            visit(child, depth + 1);
    };
    for (size_t i = 0; i < objects.size(); ++i) {
        if (is_top(objects[i]))
            visit(i, 0);
    }
    // Picks up what no top reaches, at depth 0. This goes in input order, so a child listed before
    // its unreachable parent gets depth 0 too, not 1.
    for (size_t i = 0; i < objects.size(); ++i)
        visit(i, 0);
    return out;
}

std::string object_title(const TcObject &o)
{
    if (o.object == "filter") {
        std::string t = "filter " + (o.kind.empty() ? std::string("?") : o.kind);
        // A pref of 0 counts as unset and drops the protocol as well.
        if (o.pref != 0)
            t += " pref " + std::to_string(o.pref) + " " + o.protocol;
        const std::string hook = o.parent == "ffff:fff2"   ? "ingress"
                                 : o.parent == "ffff:fff3" ? "egress"
                                                           : "parent " + o.parent;
        return t + " " + hook;
    }
    std::string t = o.object + " " + o.kind + " " + o.handle;
    if (o.parent == "root")
        t += " root";
    else if (!o.parent.empty())
        t += " parent " + o.parent;
    return t;
}

// Walks in the same order as tree_order, but nests each object's children inside it.
Json tree_json(const std::vector<TcObject> &objects)
{
    std::set<size_t> seen;
    std::function<Json(size_t)> node = [&](size_t i) {
        // Marked before the children are visited, so a loop of parents cannot recurse forever.
        seen.insert(i);
        const TcObject &o = objects[i];
        Json j = Json::object();
        j["object"] = o.object;
        j["kind"] = o.kind;
        if (o.object != "filter")
            j["handle"] = o.handle;
        j["parent"] = o.parent;
        if (o.object == "filter") {
            j["pref"] = o.pref;
            j["protocol"] = o.protocol;
        }
        j["options"] = o.options;
        if (o.counters) {
            const Counters &c = *o.counters;
            j["counters"] = {{"bytes", c.bytes},       {"packets", c.packets},
                             {"drops", c.drops},       {"overlimits", c.overlimits},
                             {"requeues", c.requeues}, {"backlog", c.backlog},
                             {"qlen", c.qlen}};
        }
        // Present even for a leaf, as an empty array.
        Json children = Json::array();
        for (size_t child : children_of(objects, o)) {
            // Checked just before each call, since node has to return an object and cannot skip
            // one itself.
            if (!seen.contains(child))
                children.push_back(node(child));
        }
        j["children"] = children;
        return j;
    };
    Json out = Json::array();
    for (size_t i = 0; i < objects.size(); ++i) {
        if (is_top(objects[i]) && !seen.contains(i))
            out.push_back(node(i));
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!seen.contains(i))
            out.push_back(node(i));
    }
    return out;
}

namespace {

// Escapes quotes and backslashes, so a backslash in the text is shown as itself and does not start
// a DOT escape.
std::string dot_quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Line breaks are the two characters backslash and n, DOT's own escape. The rest is raw text that
// print_dot escapes afterwards.
std::string node_label(const TcObject &o)
{
    std::string label = o.object == "filter" ? "filter " + o.kind : o.object + " " + o.kind;
    if (o.object != "filter")
        label += "\\n" + o.handle;
    else if (o.pref != 0)
        label += "\\npref " + std::to_string(o.pref) + " " + o.protocol;
    for (const char *name : {"rate", "ceil", "bandwidth"}) {
        // Integer division drops the remainder: 1500000 prints as 1500kbit, 1999 as 1kbit.
        if (o.options.contains(name) && o.options[name].is_number())
            label += "\\n" + std::string(name) + " " +
                     std::to_string(json_u64(o.options[name]) / 1000) + "kbit";
    }
    // Values from a parsed line are printed as written, with their unit. A rate is taken from it
    // only for a platform kind without a bandwidth field.
    if (o.line) {
        if (const tcline::Field *f = o.line->field("bandwidth"))
            label += "\\nbandwidth " + f->value + f->unit;
        else if (o.platform_kind())
            if (const tcline::Field *r = o.line->field("rate"))
                label += "\\nrate " + r->value + r->unit;
    }
    if (o.options.contains("flowid") && o.options["flowid"].is_string())
        label += "\\nflowid " + o.options["flowid"].get<std::string>();
    return label;
}

}  // namespace

void print_dot(Out &out, const std::string &title, const std::vector<DeviceObjects> &devices)
{
    out << "digraph jxqos {\n  label=" << dot_quoted(title) << ";\n  labelloc=t;\n"
        << "  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
    for (size_t d = 0; d < devices.size(); ++d) {
        const DeviceObjects &dev = devices[d];
        // Graphviz draws a box around a subgraph only when its name begins with "cluster".
        out << "  subgraph cluster_" << d << " {\n    label=" << dot_quoted(dev.dev) << ";\n";
        // Appended piece by piece: GCC 12 at -O3 takes the chain of operator+ for an
        // overlapping copy (-Wrestrict).
        const auto id = [&](size_t i) {
            // Device index and object index together keep names unique across the graph: object 3
            // of device 0 is n0_3.
            std::string name = "n";
            name += std::to_string(d);
            name += '_';
            name += std::to_string(i);
            return name;
        };
        for (size_t i = 0; i < dev.objects.size(); ++i) {
            const TcObject &o = dev.objects[i];
            std::string label = node_label(o);
            std::string l;
            for (size_t k = 0; k < label.size(); ++k) {
                // Passes node_label's line breaks through and escapes other quotes and
                // backslashes. dot_quoted would double the backslash and print the break as text.
                if (label[k] == '\\' && k + 1 < label.size() && label[k + 1] == 'n') {
                    l += "\\n";
                    ++k;
                } else if (label[k] == '"' || label[k] == '\\') {
                    l += '\\';
                    l += label[k];
                } else {
                    l += label[k];
                }
            }
            out << "    " << id(i) << " [label=\"" << l << "\""
                << (o.object == "filter"  ? ", shape=note"
                    : o.object == "class" ? ", shape=ellipse"
                                          : "")
                << "];\n";
        }
        // Edges come straight from children_of, so an object without a known parent stays in the
        // device's box with no edge leading to it.
        for (size_t i = 0; i < dev.objects.size(); ++i) {
            for (size_t child : children_of(dev.objects, dev.objects[i]))
                out << "    " << id(i) << " -> " << id(child) << ";\n";
        }
        out << "  }\n";
    }
    out << "}\n";
}

}  // namespace jxqosctl
