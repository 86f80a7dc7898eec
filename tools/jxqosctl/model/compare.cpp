// SPDX-License-Identifier: MIT
#include "model/compare.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "kernel/kinds.h"

namespace jxqosctl {
namespace {

// Sizes the kernel keeps in its own units (time at a rate) come back rounded.
// A tbf's latency is worked back from the limit it keeps in bytes: a byte's
// time at the rate, and tc 6.15 prints 49999 for a 50ms latency at 10090kbit.
bool near(const std::string &name, uint64_t a, uint64_t b)
{
    const double diff = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    if (name == "burst" || name == "cburst")
        return diff <= std::max(2.0, static_cast<double>(a) / 100.0);
    if (name == "latency")
        return diff <= std::max(2.0, static_cast<double>(a) / 1000.0);
    return a == b;
}

bool same_value(const std::string &name, const Json &expected, const Json &live)
{
    if (expected.is_number() && live.is_number()) {
        if (expected.is_number_float() || live.is_number_float())
            return expected == live;
        // Negative numbers are settled before the unsigned comparison below, where -4 would turn
        // into a huge value. An expected -4 therefore matches only a live -4, and a live negative
        // never matches an expected 4.
        if (expected.is_number_integer() && expected.get<int64_t>() < 0)
            return live.is_number_integer() && live.get<int64_t>() == expected.get<int64_t>();
        if (live.is_number_integer() && live.get<int64_t>() < 0)
            return false;
        return near(name, expected.get<uint64_t>(), live.get<uint64_t>());
    }
    // Values of different JSON types are unequal here, so a number that object_of_line had to keep
    // as a string differs from any number the kernel reports.
    return expected == live;
}

// How a value reads in a report: rates in kbit/s, the rest as tc has it.
std::string value_text(const std::string &name, const Json &v)
{
    // The division drops what is below a whole kbit: 20000000 reads "20000kbit" and 1500 reads
    // "1kbit". Two rates that differ by less than that can read alike in a report although
    // same_value told them apart.
    if ((name == "rate" || name == "ceil" || name == "bandwidth") && v.is_number_unsigned())
        return std::to_string(v.get<uint64_t>() / 1000) + "kbit";
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_array()) {
        std::string out;
        for (const Json &item : v)
            out += (out.empty() ? "" : " ") +
                   (item.is_string() ? item.get<std::string>() : dump_json(item, -1));
        return out;
    }
    return dump_json(v, -1);
}

// Replays one script line on the objects made so far. The object must carry its line, which
// object_of_line sets, because the command is read from it.
void apply_line(DeviceObjects &dev, TcObject o)
{
    auto &objects = dev.objects;
    if (o.line->cmd() == "del") {
        // A delete matches on parent and priority alone, so filters of any kind or protocol at
        // that place go together. When none is there the list stays as it was.
        std::erase_if(objects, [&](const TcObject &x) {
            return x.object == "filter" && x.parent == o.parent && x.pref == o.pref;
        });
        return;
    }
    // A later line with the same key replaces the whole object in its old place, options included;
    // nothing is merged from the earlier line.
    for (TcObject &x : objects) {
        if (x.key() == o.key()) {
            x = std::move(o);
            return;
        }
    }
    objects.push_back(std::move(o));
}

// The reference points into the vector and holds only until the next device is added, so callers
// use it at once and don't keep it.
DeviceObjects &device_of(std::vector<DeviceObjects> &devices, const std::string &dev)
{
    for (DeviceObjects &d : devices) {
        if (d.dev == dev)
            return d;
    }
    devices.push_back({dev, {}});
    return devices.back();
}

// The kernel's own qdiscs of a device: the default a device gets and the
// ones it puts under a multiqueue root; the fixed classes of a qdisc that
// makes its own (tbf's one, prio's bands).
bool kernel_default(const TcObject &o)
{
    // compare asks this only of live objects that no expected one has claimed, so a class of these
    // kinds that a script did make is still checked.
    if (o.object == "class")
        return o.kind == "tbf" || o.kind == "prio" || o.kind == "mq";
    return o.object == "qdisc" && (o.handle == "0:" || o.kind == "noqueue");
}

// A filter line that names no priority gets one from the kernel: it is the
// live filter of its kind under the same parent (and protocol, when given).
bool same_object(const TcObject &expected, const TcObject &live)
{
    if (expected.object == "filter" && expected.pref == 0)
        return live.object == "filter" && live.parent == expected.parent &&
               live.kind == expected.kind &&
               (expected.protocol == "all" || live.protocol == expected.protocol);
    // The key of a qdisc or class holds no kind, so another kind on the same handle still pairs up
    // here and shows as a differing field, not as one missing and one extra object.
    return live.key() == expected.key();
}

// The one redirect the caller documents making itself: a u32 filter on the
// ingress qdisc whose mirred action redirects to another device (the ifb).
bool callers_redirect(const TcObject &o)
{
    return o.object == "filter" && o.kind == "u32" && o.parent == "ffff:" &&
           !redirect_target(o).empty();
}

}  // namespace

bool counts(const Finding &f) { return f.status != "present" && f.status != "caller's"; }

std::vector<Finding> compare(const std::vector<TcObject> &expected,
                             const std::vector<TcObject> &live,
                             std::map<std::string, bool> *kinds_here)
{
    std::vector<Finding> out;
    std::set<const TcObject *> matched;
    for (const TcObject &e : expected) {
        Finding f;
        f.expected = &e;
        for (const TcObject &l : live) {
            if (!matched.contains(&l) && same_object(e, l)) {
                f.live = &l;
                matched.insert(&l);
                break;
            }
        }
        if (f.live == nullptr) {
            f.status = "missing";
            if (!e.kind.empty() && kinds_here != nullptr) {
                const std::string key = e.object + " " + e.kind;
                if (!kinds_here->contains(key)) {
                    const KindProbe probe = probe_kinds({key});
                    const auto it = probe.available.find(key);
                    (*kinds_here)[key] =
                        !probe.error.empty() || (it != probe.available.end() && it->second);
                }
                // The kernel does not hold what it cannot make: still missing,
                // with why.
                const bool here = (*kinds_here)[key];
                if (!here && e.platform_kind())
                    f.note = e.kind +
                             " is the platform's kind; this machine's tc or kernel "
                             "cannot make it";
                else if (!here)
                    f.note = "this kernel lacks tc kind " + e.kind;
            }
            out.push_back(std::move(f));
            continue;
        }
        const TcObject &l = *f.live;
        if (l.kind != e.kind)
            f.fields.push_back({"kind", e.kind, l.kind});
        if (l.parent != e.parent)
            f.fields.push_back({"parent", e.parent, l.parent});
        if (e.platform_kind()) {
            f.note = "options not checked: " + e.kind +
                     " is the platform's kind, which a stock "
                     "tc cannot describe";
        } else if (f.fields.empty()) {
            for (const auto &[name, value] : e.options.items()) {
                const auto it = l.options.find(name);
                if (it == l.options.end())
                    f.fields.push_back({name, value_text(name, value), "(none)"});
                else if (!same_value(name, value, *it))
                    f.fields.push_back({name, value_text(name, value), value_text(name, *it)});
            }
        }
        if (!l.gone_target.empty())
            f.fields.push_back(
                {"redirect", redirect_target(e), l.gone_target + ", no such device"});
        f.status = f.fields.empty() ? "present" : "different";
        out.push_back(std::move(f));
    }
    // The ingress path is the caller's: its ingress qdisc and the u32 filter
    // on it that redirects the device's ingress into the ifb device are named
    // but are no difference. Anything else there, a bare ingress qdisc or a
    // redirect inside the library's tree, is extra.
    std::string redirected_to;
    for (const TcObject &l : live) {
        if (!matched.contains(&l) && callers_redirect(l))
            redirected_to += (redirected_to.empty() ? "" : ", ") + redirect_target(l);
    }
    for (const TcObject &l : live) {
        if (matched.contains(&l) || kernel_default(l))
            continue;
        Finding f;
        f.live = &l;
        const bool hook = l.object == "qdisc" && l.kind == "ingress" && l.handle == "ffff:";
        if (callers_redirect(l) && !l.gone_target.empty()) {
            // Its device was deleted (and perhaps made again): the caller's
            // ingress shaping gets nothing until the caller redirects anew.
            f.status = "different";
            f.fields.push_back({"redirect", "a device", l.gone_target + ", no such device"});
            f.note = "the caller's redirect of this device's ingress goes to " + l.gone_target +
                     ", which is no device now";
        } else if ((hook && !redirected_to.empty()) || callers_redirect(l)) {
            f.status = "caller's";
            f.note = "the caller's redirect of this device's ingress to " +
                     (hook ? redirected_to : redirect_target(l)) + "; no script makes it";
        } else {
            f.status = "extra";
        }
        out.push_back(std::move(f));
    }
    return out;
}

Json finding_json(const Finding &f)
{
    // At least one of the two pointers must be set. The expected object is preferred, so key and
    // title name what the script meant even where the live one differs.
    const TcObject &o = f.expected != nullptr ? *f.expected : *f.live;
    Json j = {{"status", f.status}, {"key", o.key()}, {"title", object_title(o)}};
    if (f.expected != nullptr && f.expected->line) {
        j["script"] = f.expected->script;
        j["line"] = f.expected->line_no;
        j["text"] = f.expected->line->text();
    }
    if (!f.fields.empty()) {
        Json fields = Json::array();
        for (const FieldDiff &d : f.fields)
            fields.push_back({{"field", d.name}, {"expected", d.expected}, {"live", d.live}});
        j["fields"] = fields;
    }
    if (!f.note.empty())
        j["note"] = f.note;
    return j;
}

Intent intent_from_scripts(const std::vector<ScriptText> &scripts)
{
    Intent intent;
    intent.scripts = scripts;
    for (const ScriptText &s : scripts) {
        if (!s.refused.empty()) {
            intent.errors.push_back(s.path + ": not read: " + s.refused);
            continue;
        }
        // A script that makes nothing still names its device: what the
        // kernel holds there is then extra.
        if (!s.dev.empty())
            device_of(intent.devices, s.dev);
        const std::vector<std::string> lines = tcline::split_lines(s.text);
        for (size_t i = 0; i < lines.size(); ++i) {
            const tcline::Parsed parsed = tcline::parse_line(lines[i]);
            if (!parsed.line) {
                intent.errors.push_back(s.path + " line " + std::to_string(i + 1) + ": " +
                                        parsed.error);
                continue;
            }
            TcObject o = object_of_line(*parsed.line);
            o.script = s.path;
            o.line_no = i + 1;
            const std::string dev = o.dev;
            apply_line(device_of(intent.devices, dev), std::move(o));
        }
    }
    return intent;
}

DeviceState device_state(const std::vector<TcObject> &expected, const std::vector<TcObject> &live)
{
    const std::vector<Finding> findings = compare(expected, live, nullptr);
    const auto number = [&](auto &&holds, const char *one, const char *many) {
        const auto n = std::count_if(findings.begin(), findings.end(), holds);
        return n == 0 ? std::string()
                      : std::to_string(n) + " " + (n == 1 ? one : many) + " (verify says which)";
    };
    const bool library_live = std::any_of(findings.begin(), findings.end(), [](const Finding &f) {
        return f.live != nullptr && f.status != "caller's";
    });
    if (!library_live)
        return {"not shaped", "nothing of the library's is live"};
    if (expected.empty())
        return {"no scripts", "a tree, but no script under /var says what it should be"};
    const std::string drift =
        number([](const Finding &f) { return f.status == "different" || f.status == "extra"; },
               "difference", "differences");
    if (!drift.empty())
        return {"drifted", drift};
    const std::string missing = number([](const Finding &f) { return f.status == "missing"; },
                                       "object missing", "objects missing");
    return missing.empty() ? DeviceState{"shaped", ""} : DeviceState{"partial", missing};
}

}  // namespace jxqosctl
