/*
 * Scripts are replayed line by line into a list of objects for each device, and that list is
 * paired with what tc reports live. One comparison serves both entry points: verify prints its
 * findings and turns them into an exit code, while status reduces them to a single word beside the
 * live tree. Replay order matters, since a later line can replace or delete what an earlier one
 * made. Findings point into the two lists they were made from, so both lists must outlive them. In
 * watch mode, status also carries counter samples from one round to the next to work out rates.
 */
#include "verify.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "plan/check.h"

namespace jxqosctl {
namespace {

constexpr int kVerdictCannotTell = 3;

// Sizes the kernel keeps in its own units (time at a rate) come back rounded.
bool near(const std::string &name, uint64_t a, uint64_t b)
{
    // Any other field must match exactly; only these two sizes get a tolerance.
    if (name != "burst" && name != "cburst")
        return a == b;
    // The difference is taken in double because subtracting unsigned values would wrap whenever
    // the live one is larger.
    const double diff = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    // The tolerance is one percent of the expected value but at least 2. An expected burst of 1600
    // accepts 1584 to 1616; an expected 100 accepts 98 to 102, where one percent alone would allow
    // just 1.
    return diff <= std::max(2.0, static_cast<double>(a) / 100.0);
}

// Expected comes first and live second, and the order matters: the sign checks and the one percent
// tolerance both work from the expected side. A number never equals a string that spells it, since
// mixed types fall through to plain JSON equality.
bool same_value(const std::string &name, const Json &expected, const Json &live)
{
    if (expected.is_number() && live.is_number()) {
        // A float on either side is compared as JSON compares it, without tolerance, even for
        // burst and cburst.
        if (expected.is_number_float() || live.is_number_float())
            return expected == live;
        // Negative values are settled before the unsigned read below, where -1 would turn into a
        // huge positive number.
        if (expected.is_number_integer() && expected.get<int64_t>() < 0)
            return live.is_number_integer() && live.get<int64_t>() == expected.get<int64_t>();
        if (live.is_number_integer() && live.get<int64_t>() < 0)
            return false;
        return near(name, expected.get<uint64_t>(), live.get<uint64_t>());
    }
    return expected == live;
}

// How a value reads in a report: rates in kbit/s, the rest as tc has it.
std::string value_text(const std::string &name, const Json &v)
{
    // The division drops the fraction: 2500000 reads as 2500kbit, and 1999 as 1kbit. The text is
    // for reading only; equality is decided on the raw values in same_value.
    if ((name == "rate" || name == "ceil" || name == "bandwidth") && v.is_number_unsigned())
        return std::to_string(v.get<uint64_t>() / 1000) + "kbit";
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_array()) {
        // Items are joined with single spaces, strings without their quotes and other items as
        // compact JSON, so an empty array gives empty text.
        std::string out;
        for (const Json &item : v)
            out += (out.empty() ? "" : " ") +
                   (item.is_string() ? item.get<std::string>() : dump_json(item, -1));
        return out;
    }
    return dump_json(v, -1);
}

// One differing field, already turned into text, so a report needs no access to the JSON it came
// from.
struct FieldDiff {
    std::string name;
    std::string expected;
    std::string live;
};

// One result of compare. At least one of the two pointers is set: missing has only expected, extra
// and caller's have only live, present and different have both. The pointers are borrowed from the
// vectors given to compare.
struct Finding {
    std::string status;  // present, missing, different, extra, not checkable, caller's
    const TcObject *expected = nullptr;
    const TcObject *live = nullptr;
    std::vector<FieldDiff> fields;
    std::string note;
};

// Decides what makes a device differ. A new status counts as a difference unless it is excluded
// here, which affects both the exit code of verify and the state that status shows.
bool counts(const Finding &f) { return f.status != "present" && f.status != "caller's"; }

// The kernel's own qdiscs of a device: the default a device gets and the
// ones it puts under a multiqueue root; the fixed classes of a qdisc that
// makes its own (tbf's one, prio's bands).
bool kernel_default(const TcObject &o)
{
    // compare asks this only about live objects that no script object was paired with, so a class
    // of these kinds that a script makes is still checked.
    if (o.object == "class")
        return o.kind == "tbf" || o.kind == "prio" || o.kind == "mq";
    return o.object == "qdisc" && (o.handle == "0:" || o.kind == "noqueue");
}

// A filter line that names no priority gets one from the kernel: it is the
// live filter of its kind under the same parent (and protocol, when given).
bool same_object(const TcObject &expected, const TcObject &live)
{
    // A pref of 0 stands for a line without a priority. The live filter carries the number the
    // kernel picked, so the keys cannot be relied on to agree and the other fields decide.
    if (expected.object == "filter" && expected.pref == 0)
        return live.object == "filter" && live.parent == expected.parent &&
               live.kind == expected.kind &&
               (expected.protocol == "all" || live.protocol == expected.protocol);
    return live.key() == expected.key();
}

// Returns the findings for the expected objects first, in script order, then the live ones left
// over. kinds_here caches which tc kinds this machine can make; passing null skips the probing and
// its notes but changes no status.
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
            // The first live object that fits and is still free is taken. Without the matched set,
            // two filter lines without a priority, same parent and kind, would both pair with one
            // live filter, and a lost second filter would go unnoticed.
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
                // Each object and kind pair is probed once, and the answer is reused for later
                // objects and, through the caller's map, for later devices.
                if (!kinds_here->contains(key)) {
                    // A probe that fails is recorded as available, so a note blames a missing kind
                    // only when the probe really answered.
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
        // With a platform kind the options are skipped and the note says so. Such an object is
        // still present if its kind and parent agree.
        if (e.platform_kind()) {
            f.note = "options not checked: " + e.kind +
                     " is the platform's kind, which a stock "
                     "tc cannot describe";
        } else if (f.fields.empty()) {
            // Only options the script set are looked up, so extra ones that tc reports, such as
            // defaults, are no difference. They are compared only once kind and parent agree;
            // otherwise one wrong kind would bring a list of follow-on differences.
            for (const auto &[name, value] : e.options.items()) {
                const auto it = l.options.find(name);
                if (it == l.options.end())
                    f.fields.push_back({name, value_text(name, value), "(none)"});
                else if (!same_value(name, value, *it))
                    f.fields.push_back({name, value_text(name, value), value_text(name, *it)});
            }
        }
        f.status = f.fields.empty() ? "present" : "different";
        out.push_back(std::move(f));
    }
    // The ingress path is the caller's: the redirect of a device's ingress
    // into the ifb device, and the ingress or clsact qdisc holding it, are
    // named but are no difference.
    std::string redirected_to;
    // The redirects are collected before the leftovers are judged, because the qdisc holding them
    // can come earlier in the list than its filters. Several targets are joined with a comma.
    for (const TcObject &l : live) {
        if (!matched.contains(&l) && !redirect_target(l).empty() && l.parent.starts_with("ffff:"))
            redirected_to += (redirected_to.empty() ? "" : ", ") + redirect_target(l);
    }
    for (const TcObject &l : live) {
        if (matched.contains(&l) || kernel_default(l))
            continue;
        Finding f;
        f.live = &l;
        // An ingress or clsact qdisc is put down to the caller only when some redirect was found
        // above. Without one it is reported as extra.
        const bool hook = l.object == "qdisc" && (l.kind == "ingress" || l.kind == "clsact");
        if ((hook && !redirected_to.empty()) ||
            (!redirect_target(l).empty() && l.parent.starts_with("ffff:"))) {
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
    // The script's object gives the key and title when there is one, otherwise the live object
    // does. Both pointers must not be null at once.
    const TcObject &o = f.expected != nullptr ? *f.expected : *f.live;
    Json j = {{"status", f.status}, {"key", o.key()}, {"title", object_title(o)}};
    // Location and text appear only for an object that came from a script line, so an extra object
    // has none of these three entries.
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

// Plays one script line onto the device's list. The object must carry its parsed line, which is
// read without a check.
void apply_line(DeviceObjects &dev, TcObject o)
{
    auto &objects = dev.objects;
    if (o.line->cmd() == "del") {
        // A delete goes by parent and priority alone, so it removes every filter there, whatever
        // its kind or protocol. Finding none is not an error.
        std::erase_if(objects, [&](const TcObject &x) {
            return x.object == "filter" && x.parent == o.parent && x.pref == o.pref;
        });
        return;
    }
    // An object with the same key is replaced whole and keeps its place in the list. Options are
    // not merged, so those the later line leaves out are gone from the expectation.
    for (TcObject &x : objects) {
        if (x.key() == o.key()) {
            x = std::move(o);
            return;
        }
    }
    objects.push_back(std::move(o));
}

// Finds the device or adds it at the end, so devices stay in the order the scripts first name
// them. The reference is good only until the next device is added, since growing the vector can
// move its elements.
DeviceObjects &device_of(std::vector<DeviceObjects> &devices, const std::string &dev)
{
    for (DeviceObjects &d : devices) {
        if (d.dev == dev)
            return d;
    }
    devices.push_back({dev, {}});
    return devices.back();
}

// The handler does nothing but set this flag, as little else is allowed inside a signal handler.
// The watch loop polls it and does the cleanup itself.
volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

// An object's counters as read in the previous watch round, kept to turn totals into rates.
struct Sample {
    uint64_t bytes = 0;
    uint64_t drops = 0;
};

// Prints one device's heading and its tree, indented two more spaces for each level. Rates appear
// only when before is given and seconds is above zero, which also guards the divisions below.
void print_device(std::ostream &out, const std::string &dev, const LiveRead &read,
                  const std::string &state, const std::map<std::string, Sample> *before,
                  double seconds)
{
    out << "device " << dev;
    if (!read.error.empty()) {
        out << ": " << read.error << '\n';
        return;
    }
    out << ": " << state << (read.objects.empty() ? " (nothing live)" : "") << '\n';
    for (const TreeEntry &e : tree_order(read.objects)) {
        const TcObject &o = *e.object;
        const std::string indent(2 + 2 * static_cast<size_t>(e.depth), ' ');
        out << indent << object_title(o);
        const std::string opts = options_text(o);
        if (!opts.empty())
            out << "  " << opts;
        out << '\n';
        if (o.counters && o.object != "filter") {
            out << indent << "  " << counters_text(*o.counters);
            if (before != nullptr && seconds > 0) {
                // An object that was not there in the previous round has no sample, so it shows
                // totals without a rate until the next one.
                const auto it = before->find(o.key());
                // Counters that went back belong to an object made afresh.
                if (it != before->end() && o.counters->bytes >= it->second.bytes &&
                    o.counters->drops >= it->second.drops) {
                    // Bytes become kilobits per second: 250000 more bytes over 2 seconds is 250000
                    // * 8 / 1000 / 2, or 1000.0 kbit/s. The check above keeps the unsigned
                    // subtraction from wrapping.
                    const double kbit = static_cast<double>(o.counters->bytes - it->second.bytes) *
                                        8 / 1000 / seconds;
                    const double drops =
                        static_cast<double>(o.counters->drops - it->second.drops) / seconds;
                    char rate[96];
                    std::snprintf(rate, sizeof rate, "  | %.1f kbit/s, %.1f drops/s", kbit, drops);
                    out << rate;
                }
            }
            out << '\n';
        }
    }
}

}  // namespace

// Scripts must come in the order they ran. A refused script or an unreadable line adds an error
// and is passed over, and the rest is still replayed, so the result can be partial; verify does
// not report a match while errors is non-empty.
Intent intent_from_scripts(const std::vector<ScriptText> &scripts)
{
    Intent intent;
    intent.scripts = scripts;
    for (const ScriptText &s : scripts) {
        if (!s.refused.empty()) {
            intent.errors.push_back(s.path + ": not read: " + s.refused +
                                    " (the library writes no such file)");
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
            // Line numbers count from 1, as editors and the error text above do.
            o.line_no = i + 1;
            // The name is copied out first because the order in which the call's arguments are
            // evaluated is not fixed: the object could already be moved from when its device is
            // looked up.
            const std::string dev = o.dev;
            apply_line(device_of(intent.devices, dev), std::move(o));
        }
    }
    return intent;
}

// Reduces a comparison to one word, and the order of the tests matters. It passes no kind cache,
// so a status redraw never probes for kinds.
std::string device_state(const std::vector<TcObject> &expected, const std::vector<TcObject> &live)
{
    const std::vector<Finding> findings = compare(expected, live, nullptr);
    const bool library_live = std::any_of(findings.begin(), findings.end(), [](const Finding &f) {
        return f.live != nullptr && f.status != "caller's";
    });
    const bool extra = std::any_of(findings.begin(), findings.end(),
                                   [](const Finding &f) { return f.status == "extra"; });
    // This comes before the test for drift. If the scripts make three objects and only the
    // kernel's defaults are live, there are three missing findings, yet the device is not shaped
    // rather than drifted.
    if (!library_live && !extra)
        return "not shaped";
    // Something beyond the defaults is live here, but no script object exists to hold it against.
    if (expected.empty())
        return "no scripts";
    return std::any_of(findings.begin(), findings.end(), counts) ? "drifted" : "shaped";
}

namespace {

// The one-line answer, agreeing with the exit code.
std::string verdict_text(int exit_code, int compared, int differences, bool errors, bool unreadable)
{
    // The first reason that applies is given, so found differences hide script errors and
    // unreadable devices from this line. Those are still reported separately.
    if (exit_code == kVerdictCannotTell)
        return "cannot tell: tc could not be run or did not answer";
    if (exit_code == 0)
        return "match";
    if (differences > 0)
        return "differences found";
    if (errors)
        return "no match: the scripts could not all be read";
    if (unreadable)
        return "no match: a device could not be read";
    if (compared == 0)
        return "no match: nothing that the scripts make was compared";
    return "no match: a device could not be read";
}

}  // namespace

// Builds the JSON document in both modes but prints it only at the end, so with json set nothing
// else reaches the output and it stays one valid document.
int verify(std::ostream &out, const Intent &intent, const std::string &source, bool json)
{
    Json doc = {{"source", source}, {"scripts", Json::array()}, {"devices", Json::array()}};
    for (const ScriptText &s : intent.scripts)
        doc["scripts"].push_back(s.path);
    bool unreadable = false;
    bool tc_unusable = false;
    int compared = 0;
    int total_differences = 0;
    std::map<std::string, bool> kinds_here;
    if (!json) {
        out << "verify against " << source << '\n';
        for (const std::string &e : intent.errors)
            out << "  error: " << e << '\n';
        if (intent.devices.empty())
            out << "  no device: nothing to hold against the kernel\n";
    }
    for (const DeviceObjects &dev : intent.devices) {
        const LiveRead read = read_live(dev.dev);
        Json d = {{"dev", dev.dev}};
        if (!read.error.empty()) {
            // One failed read does not end the run: the remaining devices are still read and
            // reported, and the flag settles the exit code at the end.
            tc_unusable = tc_unusable || read.tc_missing;
            unreadable = true;
            d["error"] = read.error;
            if (!json)
                out << "device " << dev.dev << ": cannot read: " << read.error << '\n';
            doc["devices"].push_back(d);
            continue;
        }
        // The findings point into dev.objects and into this round's read, so they must be used up
        // before the iteration ends.
        const std::vector<Finding> findings = compare(dev.objects, read.objects, &kinds_here);
        int differences = 0;
        Json items = Json::array();
        for (const Finding &f : findings) {
            differences += counts(f);
            items.push_back(finding_json(f));
        }
        // Counts what the scripts make, missing objects included, and not what is live. Devices
        // with 3 and 0 expected objects give 3.
        compared += static_cast<int>(dev.objects.size());
        total_differences += differences;
        d["compared"] = dev.objects.size();
        d["differences"] = differences;
        d["objects"] = items;
        doc["devices"].push_back(d);
        if (json)
            continue;
        out << "device " << dev.dev << ": "
            << (differences != 0
                    ? std::to_string(differences) + " difference" + (differences == 1 ? "" : "s")
                : dev.objects.empty() ? "the scripts make nothing here"
                                      : "kernel holds what the scripts made")
            << '\n';
        for (const Finding &f : findings) {
            const TcObject &o = f.expected != nullptr ? *f.expected : *f.live;
            out << "  " << f.status << ": " << object_title(o);
            if (f.expected != nullptr && f.expected->line)
                out << "  (" << f.expected->script << ":" << f.expected->line_no << ")";
            out << '\n';
            for (const FieldDiff &fd : f.fields)
                out << "      " << fd.name << ": expected " << fd.expected << ", live " << fd.live
                    << '\n';
            if (!f.note.empty())
                out << "      " << f.note << '\n';
            if (f.status == "extra" && !options_text(o).empty())
                out << "      " << options_text(o) << '\n';
        }
    }
    int exit_code = 0;
    // Not being able to ask outranks any difference found. After that, having compared nothing is
    // a failure too, so an empty set of scripts cannot pass as a match.
    if (tc_unusable)
        exit_code = kVerdictCannotTell;
    else if (unreadable || !intent.errors.empty() || total_differences != 0 || compared == 0)
        exit_code = 1;
    const std::string verdict =
        verdict_text(exit_code, compared, total_differences, !intent.errors.empty(), unreadable);
    doc["errors"] = intent.errors;
    doc["compared"] = compared;
    doc["match"] = exit_code == 0;
    doc["verdict"] = verdict;
    if (json)
        out << dump_json(doc) << '\n';
    else
        out << "verify: " << verdict << '\n';
    return exit_code;
}

// Without an interval it prints once as text, JSON or dot; with one it redraws until stopped,
// always as text. The devices, expected and reads lists share one index, so an entry must be kept
// for each device even when it is empty.
int status(std::ostream &out, std::ostream &err, const StatusOptions &options)
{
    std::vector<std::string> devices = options.devices;
    if (devices.empty())
        devices = script_devices();
    if (devices.empty()) {
        err << "jxqosctl: status: no device given and no script of the library under /var "
               "(name one with --dev IF)\n";
        return 1;
    }
    // What each device's scripts make, read once: they change only with a call.
    std::vector<std::vector<TcObject>> expected;
    for (const std::string &dev : devices) {
        std::vector<ScriptText> scripts;
        for (const ScriptFile &f : device_scripts(dev))
            scripts.push_back({f.path, f.text, f.dev, f.refused});
        std::vector<TcObject> objects;
        // The loop keeps the temporary intent alive because it binds directly to a member of it.
        // Objects that these scripts make on other devices are dropped, as only this device's tree
        // is being judged.
        for (DeviceObjects &d : intent_from_scripts(scripts).devices) {
            if (d.dev == dev)
                objects = std::move(d.objects);
        }
        expected.push_back(std::move(objects));
    }
    auto read_all = [&] {
        std::vector<LiveRead> reads;
        for (const std::string &dev : devices)
            reads.push_back(read_live(dev));
        return reads;
    };
    auto state_of = [&](const std::vector<LiveRead> &reads, size_t i) {
        return device_state(expected[i], reads[i].objects);
    };
    auto failed = [&](const std::vector<LiveRead> &reads) {
        int code = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            // A tc that cannot be used would fail for every device, so it is reported once and
            // ends the check: 3 if it timed out, 1 otherwise. An error of a single device is
            // reported, and the loop goes on to the next.
            if (reads[i].tc_missing) {
                err << "jxqosctl: status: " << reads[i].error << '\n';
                return reads[i].timed_out ? kVerdictCannotTell : 1;
            }
            if (!reads[i].error.empty()) {
                err << "jxqosctl: status: device " << devices[i] << ": " << reads[i].error << '\n';
                code = 1;
            }
        }
        return code;
    };

    if (options.watch_seconds == 0) {
        const std::vector<LiveRead> reads = read_all();
        if (options.json) {
            Json doc = {{"devices", Json::array()}};
            for (size_t i = 0; i < reads.size(); ++i) {
                Json d = {{"dev", devices[i]}};
                // An unreadable device gets an error in place of state and tree, so an empty tree
                // is not mistaken for an idle device.
                if (!reads[i].error.empty()) {
                    d["error"] = reads[i].error;
                } else {
                    d["state"] = state_of(reads, i);
                    d["tree"] = tree_json(reads[i].objects);
                }
                doc["devices"].push_back(d);
            }
            out << dump_json(doc) << '\n';
        } else if (options.dot) {
            std::vector<DeviceObjects> devs;
            for (size_t i = 0; i < reads.size(); ++i)
                devs.push_back({devices[i], reads[i].objects});
            print_dot(out, "live tc state", devs);
        } else {
            for (size_t i = 0; i < reads.size(); ++i) {
                // Unreadable devices are left out of the text here, since failed names them on the
                // error stream below.
                if (reads[i].error.empty())
                    print_device(out, devices[i], reads[i], state_of(reads, i), nullptr, 0);
            }
        }
        out.flush();
        return failed(reads);
    }

    // A redraw in the terminal's other screen, left again on Ctrl-C.
    struct sigaction sa {};
    // The handlers are installed before the terminal is changed, so a signal in between still
    // leads through the cleanup after the loop.
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A terminal that goes away ends the watch: its hangup, or a write that
    // fails (EIO, EPIPE) since nobody reads any more.
    sigaction(SIGHUP, &sa, nullptr);
    // Ignoring the signal lets a write to a closed pipe fail and mark the stream, which the loop
    // tests, instead of ending the process at once.
    signal(SIGPIPE, SIG_IGN);
    const bool tty = isatty(STDOUT_FILENO) != 0;
    // Switches to the alternate screen and hides the cursor. With output to a file or pipe no
    // escape sequences are written, and the rounds simply follow one another.
    if (tty)
        out << "\033[?1049h\033[?25l";
    // Samples by device and then by object key, since two devices can hold objects with the same
    // key.
    std::map<std::string, std::map<std::string, Sample>> before;
    auto last = std::chrono::steady_clock::now();
    int code = 0;
    bool first = true;
    while (g_stop == 0) {
        const std::vector<LiveRead> reads = read_all();
        const auto now = std::chrono::steady_clock::now();
        // Measured between the ends of two reads rather than taken from the interval, so the time
        // spent running tc is part of the rate's divisor.
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        if (tty)
            out << "\033[H\033[2J";
        out << "jxqosctl status, every " << options.watch_seconds << " s (Ctrl-C leaves)\n";
        for (size_t i = 0; i < reads.size(); ++i) {
            // Printing has to come before the samples are replaced below, or each rate would
            // compare a reading with itself and show zero. The first round passes no samples.
            print_device(out, devices[i], reads[i], state_of(reads, i),
                         first ? nullptr : &before[devices[i]], seconds);
            std::map<std::string, Sample> &s = before[devices[i]];
            // Clearing first forgets objects that have gone, so one that returns later is not
            // measured against an old sample over the wrong time span.
            s.clear();
            for (const TcObject &o : reads[i].objects) {
                if (o.counters)
                    s[o.key()] = {o.counters->bytes, o.counters->drops};
            }
            // Ends the watch after this round is drawn, so the error stays in the output. Errors
            // of a single device do not stop it, as the device may come back.
            if (reads[i].tc_missing)
                g_stop = 1, code = 1;
        }
        out.flush();
        // The flush above forces the write, so a closed reader is noticed in this round and not
        // when some later buffer fills.
        if (!out) {
            code = 1;  // nobody can read it any more
            break;
        }
        first = false;
        // The wait is cut into tenths of a second so that a signal is acted on quickly: an
        // interval of 2 seconds is 20 short sleeps, each preceded by a look at the flag.
        for (unsigned t = 0; t < options.watch_seconds * 10 && g_stop == 0; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Each way out of the loop passes here, so the cursor and the normal screen are restored after
    // a signal, a tc failure or a failed write alike.
    if (tty)
        out << "\033[?25h\033[?1049l";
    out.flush();
    return code;
}

}  // namespace jxqosctl
