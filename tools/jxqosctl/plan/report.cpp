// SPDX-License-Identifier: MIT
#include "plan/report.h"

#include <algorithm>
#include <sys/wait.h>

#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "profile_names.h"
#include "result_text.h"
#include "model/tc_line.h"

namespace jxqosctl {
namespace {

// Renders a library call and its CallTrace as text or JSON, for a plan, for a run on this machine
// and for a matrix of setups. The helpers in the unnamed namespace turn one value, step or device
// into a fragment; the functions after them put the fragments in order: the call and its table
// operations, the steps as they happened, files written but not run, then the outcome. The trace
// is read and not changed, and no tc is started here. A matrix pairs calls[i] with traces[i], so
// both lists must keep the order matrix_calls gives.
constexpr uint32_t kLineTypes = 12;
// Used for the egress and the ingress variant alike, so a matrix holds 12 * 4 * 4 = 192 calls. The
// closing line of print_matrix spells the ranges out as 0-11 and 0-3 and has to change together
// with these two constants.
constexpr uint32_t kVariants = 4;

// Gives the text as a C literal, so an absent value, NULL, stays distinct from an empty one, "".
// Bytes outside printable ASCII become octal escapes: a newline is \012, and a two-byte UTF-8
// letter becomes two escapes.
std::string c_string(const std::optional<std::string> &text)
{
    if (!text)
        return "NULL";
    std::string out = "\"";
    for (const char c : *text) {
        // Where char is signed, bytes from 0x80 up are negative and would print as long octal
        // numbers; the cast keeps them in 128 to 255.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // A backslash, three octal digits and the terminator take 5 of the 8 bytes. A C octal
            // escape ends after three digits, so with the width fixed at three a digit that
            // follows in the text is not drawn into the escape.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The flags appear by name when set and are left out otherwise: id 1, prio 2, weight 50 with the
// default flag alone gives "id=1,prio=2,weight=50,default".
std::string queue_text(const QueueSpec &q)
{
    return "id=" + std::to_string(q.id) + ",prio=" + std::to_string(q.prio) +
           ",weight=" + std::to_string(q.weight) + (q.aqm ? ",aqm" : "") +
           (q.is_default ? ",default" : "");
}

// Writes the queue as the five arguments of the add call, with the flags as 1 or 0 because
// arguments go by position: "name(1, 2, 50, 0, 1)" is a queue without aqm that is the default.
std::string add_call_text(const char *name, const QueueSpec &q)
{
    return std::string(name) + "(" + std::to_string(q.id) + ", " + std::to_string(q.prio) + ", " +
           std::to_string(q.weight) + ", " + (q.aqm ? "1" : "0") + ", " +
           (q.is_default ? "1" : "0") + ")";
}

// A variable with a value prints as NAME=value and one to be unset as "NAME unset", so an empty
// value, "NAME=", is told apart from an unset one.
std::string platform_text(const PlatformChoice &platform)
{
    std::string text = platform.name ? "platform " + *platform.name
                                     : std::string("the platform this environment selects");
    text += " (";
    for (size_t i = 0; i < platform.environment.size(); ++i) {
        const auto &[name, value] = platform.environment[i];
        text += (i > 0 ? ", " : "") + name + (value ? "=" + *value : std::string(" unset"));
    }
    return text + ")";
}

Json environment_json(const Environment &env)
{
    Json out = Json::object();
    // An unset variable becomes null and an empty one "". Should a name occur twice, its last
    // entry stands, as assigning to a key replaces the value.
    for (const auto &[name, value] : env)
        out[name] = value ? Json(*value) : Json(nullptr);
    return out;
}

// Nothing is quoted, so a word that holds a blank looks like two words in the result. Where that
// matters, step_json gives the argument list beside the joined command.
std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string records_text(int records)
{
    if (records == 0)
        return "nothing logged";
    return std::to_string(records) + (records == 1 ? " record logged" : " records logged");
}

std::string outcome_text(const char *name, const CallTrace &trace)
{
    // A missing result is explained by how the process ended. When a result is there it is what
    // gets printed, even if abnormal is set too.
    if (!trace.result)
        return std::string(name) + " did not return: " +
               (trace.abnormal.empty() ? std::string("no result") : trace.abnormal);
    // The name is a const char pointer, so it is wrapped in a string_view to compare characters,
    // not addresses. The flag tells returned_text that the value came from a flush.
    return std::string(name) + " returned " +
           returned_text(*trace.result, std::string_view(name) == "jxqos_flush") + ", " +
           records_text(trace.records());
}

// Describes the call's arguments. trace may be null, as it is for the matrix, where one
// description stands for many calls; the queues then carry no results.
Json call_json(Export exported, const CallOptions &c, const CallTrace *trace)
{
    // Both branches are made Json so that the conditional has a single type. The guest prefixes go
    // through the same function, since they are optional strings as well.
    auto device = [](const std::optional<std::string> &dev) {
        return dev ? Json(*dev) : Json(nullptr);
    };
    Json call = Json::object();
    call["export"] = export_name(exported);
    call["line_type"] = c.line_type;
    call["egress_variant"] = c.egress_variant;
    call["ingress_variant"] = c.ingress_variant;
    call["egress_dev"] = device(c.egress_dev);
    call["hw_dev"] = device(c.hw_dev);
    call["ingress_dev"] = device(c.ingress_dev);
    // A flush takes no rates or overheads, as call_text also shows, so the keys are left out
    // rather than filled with values the call does not use.
    if (exported != Export::flush) {
        call["egress_rate"] = c.egress_rate;
        call["egress_overhead"] = c.egress_overhead;
        call["ingress_rate"] = c.ingress_rate;
        call["ingress_overhead"] = c.ingress_overhead;
    }
    auto queues = [](const std::vector<QueueSpec> &list, const std::vector<int> *results) {
        Json out = Json::array();
        for (size_t i = 0; i < list.size(); ++i) {
            const QueueSpec &q = list[i];
            Json entry = {{"id", q.id},
                          {"prio", q.prio},
                          {"weight", q.weight},
                          {"aqm", q.aqm},
                          {"default", q.is_default}};
            // Results match queues by position. A process that ended early may have left fewer
            // results than queues; the entries past the last result simply have no "result" key.
            if (results != nullptr && i < results->size())
                entry["result"] = (*results)[i];
            out.push_back(entry);
        }
        return out;
    };
    call["wan_queues"] = queues(c.wan_queues, trace ? &trace->wan_queue_results : nullptr);
    call["ingress_queues"] =
        queues(c.ingress_queues, trace ? &trace->ingress_queue_results : nullptr);
    call["guest_v4"] = device(c.guest_v4);
    call["guest_v6"] = device(c.guest_v6);
    return call;
}

// A line the parser refuses becomes an object with the single key "error" instead of being
// dropped, so entry i of "parsed" still belongs to entry i of "lines".
Json line_json(const std::string &text)
{
    const tcline::Parsed parsed = tcline::parse_line(text);
    if (!parsed.line)
        return Json{{"error", parsed.error}};
    const tcline::Line &line = *parsed.line;
    Json out = Json::object();
    out["object"] = line.object();
    out["cmd"] = line.cmd();
    out["dev"] = line.dev();
    // The parser reports an absent handle, parent or kind as an empty string; the JSON says null
    // instead.
    out["handle"] = line.handle().empty() ? Json(nullptr) : Json(line.handle());
    out["parent"] = line.parent().empty() ? Json(nullptr) : Json(line.parent());
    out["kind"] = line.kind().empty() ? Json(nullptr) : Json(line.kind());
    out["platform_kind"] = line.platform_kind();
    Json options = Json::object();
    // Options are keyed by name, so if a line repeats an option the later value replaces the
    // earlier one.
    for (const tcline::Field &f : line.options()) {
        Json value;
        // The declared type decides whether a value is a JSON number or a string. stoull and stoll
        // throw on text that is no number or does not fit, and nothing here catches that, so an
        // integer field must hold integer text.
        if (f.type == tcline::FieldType::unsigned_)
            value = std::stoull(f.value);
        else if (f.type == tcline::FieldType::signed_)
            value = std::stoll(f.value);
        else
            value = f.value;
        // A field with a unit becomes an object, {"value": 100, "unit": "kbit"} for example, and
        // one without is the bare value. Readers of the JSON have to expect both shapes.
        options[f.name] = f.unit.empty() ? value : Json{{"value", value}, {"unit", f.unit}};
    }
    out["options"] = options;
    return out;
}

Json lines_json(const std::string &script)
{
    Json out = Json::array();
    // Splits with the same split_lines that fills "lines" in the callers, which keeps the two
    // arrays equally long.
    for (const std::string &line : tcline::split_lines(script))
        out.push_back(line_json(line));
    return out;
}

// Declared ahead of its definition because step_json needs it, while the definition stands below
// record_device, which it uses in turn.
std::string logged_message(const LogRecord &record, const std::optional<std::string> &platform,
                           const PlannedCall &planned);

Json step_json(const Step &step, const std::optional<std::string> &platform,
               const PlannedCall &planned)
{
    // The alternatives of Step are tried in turn, and the final std::get takes what is left to be
    // StrayText. A new alternative needs a branch of its own before it, or that get throws.
    if (const auto *run = std::get_if<TcRun>(&step)) {
        // TcRun keeps its arguments without the program name, so it is put back in front for both
        // the argv array and the joined command.
        std::vector<std::string> argv{"tc"};
        argv.insert(argv.end(), run->args.begin(), run->args.end());
        const std::string path = run->batch_path();
        Json out = Json::object();
        out["type"] = path.empty() ? "command" : "script";
        if (!path.empty())
            out["path"] = path;
        out["command"] = joined(argv);
        out["argv"] = argv;
        // These keys exist for batch runs alone. null means the file could not be read when tc
        // ran, which differs from a script that was read and was empty.
        if (!path.empty()) {
            out["lines"] =
                run->script_read ? Json(tcline::split_lines(run->script)) : Json(nullptr);
            out["parsed"] = run->script_read ? lines_json(run->script) : Json(nullptr);
        }
        return out;
    }
    if (const auto *record = std::get_if<LogRecord>(&step)) {
        Json out = {{"type", "log"},
                    {"message", record->message},
                    {"decoded", logged_message(*record, platform, planned)},
                    {"file", record->file},
                    {"line", nullptr},
                    {"function", record->function}};
        // The record's line arrives as text. It becomes a number if stoi accepts it; if it is no
        // number or too large, both exceptions derive from std::exception and the text is kept as
        // it came.
        try {
            out["line"] = std::stoi(record->line);
        } catch (const std::exception &) {
            out["line"] = record->line;
        }
        return out;
    }
    return Json{{"type", "stderr"}, {"text", std::get<StrayText>(step).text}};
}

// Indents by two blanks and leaves valid UTF-8 unescaped, as the false argument turns the
// ASCII-only output off.
void dump(Out &out, const Json &doc)
{
    // Device names and script text reach the output as given: bytes that are
    // not UTF-8 are replaced rather than ending the dump.
    out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Device and kind of a script path "/var/tc-<device><suffix>", with the kind
// taken from the suffix: ".setup" is setup, "-tafilter.setup" is tafilter.
struct ScriptLabel {
    // Empty when no device of the call fits the path; kind then holds the whole path.
    std::string device;
    std::string kind;
};

// Finds the device by trying the call's own device names against the path. The name cannot be cut
// at the first '.' or '-', because device names such as "eth0.2" may contain these characters
// themselves.
ScriptLabel script_label(const std::string &path, const CallOptions &call)
{
    const std::string prefix = tcline::script_prefix();
    std::vector<std::string> devices;
    for (const auto *dev : {&call.egress_dev, &call.hw_dev, &call.ingress_dev}) {
        if (*dev)
            devices.push_back(**dev);
    }
    // Longest first, so that the most specific name wins. With eth0 and eth0.2 both in the call,
    // "tc-eth0.2.setup" tried against eth0 first would give the device eth0 and the kind
    // "2.setup".
    std::sort(devices.begin(), devices.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    const std::string_view p = path;
    for (const std::string &dev : devices) {
        // The prefix test has to come first: substr throws when its start lies beyond the end of
        // the string, and a path that begins with the prefix is long enough.
        if (!p.starts_with(prefix) || !p.substr(prefix.size()).starts_with(dev))
            continue;
        std::string_view rest = p.substr(prefix.size() + dev.size());
        if (rest.starts_with('.')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with('-')) {
            rest.remove_prefix(1);
            if (rest.ends_with(".setup"))
                rest.remove_suffix(6);
        } else {
            // Neither '.' nor '-' follows, so the name is just the start of a longer one: eth1
            // against "tc-eth10.setup" leaves "0.setup". The next device is tried.
            continue;
        }
        return ScriptLabel{dev, std::string(rest)};
    }
    return ScriptLabel{"", path};
}

bool is_stab_option(const std::string &word)
{
    // The words of a size table that are followed by a value; first_qdisc skips each together with
    // that value.
    return word == "mtu" || word == "tsize" || word == "mpu" || word == "overhead" ||
           word == "linklayer";
}

// The kind of the first qdisc line:
// "qdisc add dev D [handle H] [parent P|root] [stab OPTION VALUE...] KIND ...".
std::string first_qdisc(const std::string &script)
{
    for (const std::string &line : tcline::split_lines(script)) {
        const std::vector<std::string> words = words_of(line);
        // The shortest line that names a kind is "qdisc add dev D KIND", five words. The verb in
        // words[1] is not looked at, and the search for the kind starts at index 4, behind the
        // device.
        if (words.size() < 5 || words[0] != "qdisc" || words[2] != "dev")
            continue;
        // Words such as "mtu" or "overhead" are taken for options after "stab" and not before, so
        // ahead of it they would pass for the kind.
        bool in_stab = false;
        for (size_t i = 4; i < words.size(); ++i) {
            // The extra step skips the word's value. In "qdisc add dev eth0 root handle 1: stab
            // overhead 18 linklayer ethernet htb default 10", root is passed over, "1:", "18" and
            // "ethernet" are skipped with the words before them, and htb is returned from index
            // 12.
            if (words[i] == "handle" || words[i] == "parent" ||
                (in_stab && is_stab_option(words[i])))
                ++i;
            else if (words[i] == "stab")
                in_stab = true;
            else if (words[i] != "root")
                return words[i];
        }
    }
    // Reached when no line gives a kind, which includes a script that tc could not read, as its
    // text is empty.
    return "";
}

bool wrote_anything(const CallTrace &trace)
{
    // Counts more than scripts: a log record or stray stderr text is a step too, and is enough to
    // give the combination a row in the matrix.
    return !trace.steps.empty() || !trace.not_run().empty();
}

// Builds one row's text from parts joined by blanks: the tc runs in order, then the files not run,
// then the failure. A plain command shows as "[tc qdisc ...]", a script as "eth0:setup[htb]", a
// leftover file as "ifb0:setup(not run)", and the failure follows "! ".
std::string matrix_cell(const CallOptions &call, const CallTrace &trace)
{
    std::string cell;
    auto add = [&](const std::string &text) { cell += (cell.empty() ? "" : " ") + text; };
    for (const Step &step : trace.steps) {
        const auto *run = std::get_if<TcRun>(&step);
        if (run == nullptr)
            continue;
        const std::string path = run->batch_path();
        if (path.empty()) {
            add("[tc " + joined(run->args) + "]");
            continue;
        }
        const ScriptLabel label = script_label(path, call);
        const std::string qdisc = first_qdisc(run->script);
        add((label.device.empty() ? "" : label.device + ":") + label.kind +
            (qdisc.empty() ? "" : "[" + qdisc + "]"));
    }
    for (const FileLeft &file : trace.not_run()) {
        const ScriptLabel label = script_label(file.path, call);
        add((label.device.empty() ? "" : label.device + ":") + label.kind + "(not run)");
    }
    // The exit status can be nonzero although the export returned 0, for instance when something
    // was logged, so the reason is gathered from the result and the records together.
    if (trace.exit_status() != kExitOk) {
        std::string why;
        if (!trace.result)
            why = "did not return";
        else if (*trace.result != 0)
            why = "returned " + result_text(*trace.result);
        // Only the first record's message is quoted, to keep the row short; the count added below
        // tells that there were more.
        for (const Step &step : trace.steps) {
            if (const auto *record = std::get_if<LogRecord>(&step)) {
                why += (why.empty() ? "" : "; ") + record->message;
                break;
            }
        }
        if (trace.records() > 1)
            why += " (" + std::to_string(trace.records()) + " records)";
        // With a result of 0 and no record to quote, a failed queue add is the cause that remains.
        add("! " + (why.empty() ? std::string("a queue add failed") : why));
    }
    return cell;
}

// The library's table of the platform a plan runs on, when it is named.
std::string table_name(const PlatformChoice &platform)
{
    return platform.name ? "platform_" + *platform.name : std::string();
}

// Whether any script of the device was run or written.
bool device_scripted(const std::string &dev, const CallTrace &trace)
{
    // script_names can read a path in more than one way, and a reading that names the device is
    // enough. A script counts even if tc could not read it, since script_read is not asked.
    const auto names_dev = [&](const std::string &path) {
        for (const tcline::ScriptName &n : tcline::script_names(path)) {
            if (n.dev == dev)
                return true;
        }
        return false;
    };
    for (const Step &step : trace.steps) {
        if (const auto *run = std::get_if<TcRun>(&step); run && names_dev(run->batch_path()))
            return true;
    }
    for (const FileLeft &file : trace.not_run()) {
        if (names_dev(file.path))
            return true;
    }
    return false;
}

// The device a record of the library's names: "...: sw ingress on (ifb0) failed: (-22)".
std::string record_device(const std::string &message)
{
    // The name lies between " on (" and ") failed". In "sw ingress on (ifb0) failed", open is 10
    // and close is 19, so the name starts at 15 and has 19 - 10 - 5 = 4 characters. Without either
    // mark the result is empty.
    const size_t open = message.find(" on (");
    const size_t close = open == std::string::npos ? open : message.find(") failed", open);
    return close == std::string::npos ? std::string() : message.substr(open + 5, close - open - 5);
}

bool device_logged(const std::string &dev, const CallTrace &trace)
{
    // dev must not be empty: record_device returns an empty string for a message that names no
    // device, and such a record would then match. no_shaping skips empty names before it asks.
    return std::any_of(trace.steps.begin(), trace.steps.end(), [&](const Step &step) {
        const auto *record = std::get_if<LogRecord>(&step);
        return record != nullptr && record_device(record->message) == dev;
    });
}

// A record as the reports print it: decoded, and a refused value named
// where the platform's table says which operation refused it.
std::string logged_message(const LogRecord &record, const std::optional<std::string> &platform,
                           const PlannedCall &planned)
{
    const std::string dev = record_device(record.message);
    // The direction is read from the message's own words, as a record has no field for it. It is
    // needed because one device can appear in the table in both directions.
    const bool ingress = record.message.find(" ingress on (") != std::string::npos;
    std::optional<std::string> refused;
    // Without a platform name there is no table to ask, and without a device no row to find. The
    // message is then decoded with no refused value.
    const auto choice = platform && !dev.empty()
                            ? table_choice(*platform, planned.exported, planned.call)
                            : std::nullopt;
    // Tests choice inside the condition, so a missing table means no rounds, and stops at the
    // first operation that yields a refused value.
    for (size_t i = 0; choice && i < choice->devices.size() && !refused; ++i) {
        const DeviceOperation &op = choice->devices[i];
        // Both sides are yes-or-no answers, so the row must agree in direction either way: an
        // ingress record takes ingress slots, any other record the remaining slots.
        if (op.dev == dev && (op.slot == "ingress") == ingress)
            refused = refused_value(op.operation, planned.call, ingress);
    }
    return record_text(record.message, planned.exported == Export::flush, refused);
}

std::string logged_text(const LogRecord &record, const std::optional<std::string> &platform,
                        const PlannedCall &planned)
{
    return logged_message(record, platform, planned) + " (" + record.file + ':' + record.line +
           ' ' + record.function + ")";
}

// "no shaping for line type 5, egress variant 1 on platform airoha (nothing
// written for eth0)", for each direction of a setup or change whose device
// got no script.
std::vector<std::string> no_shaping(const PlatformChoice &platform, const PlannedCall &planned,
                                    const CallTrace &trace)
{
    std::vector<std::string> out;
    // A flush removes shaping, so the lack of a script says nothing about the platform's support.
    if (planned.exported == Export::flush)
        return out;
    const CallOptions &c = planned.call;
    const std::string where =
        platform.name ? "platform " + *platform.name : std::string("this environment's platform");
    struct Direction {
        const char *name;
        uint32_t variant;
        std::vector<std::optional<std::string>> devices;
    };
    // The egress device and the hardware device form one direction. A script or a record for
    // either of them is enough to hold back the line for both.
    const Direction directions[] = {{"egress", c.egress_variant, {c.egress_dev, c.hw_dev}},
                                    {"ingress", c.ingress_variant, {c.ingress_dev}}};
    for (const Direction &d : directions) {
        std::string devices;
        bool scripted = false;
        for (const auto &dev : d.devices) {
            if (!dev || dev->empty())
                continue;
            // A device whose operation ran and failed says why in its record.
            scripted = scripted || device_scripted(*dev, trace) || device_logged(*dev, trace);
            devices += (devices.empty() ? "" : ", ") + *dev;
        }
        // A direction whose devices are all absent or empty has asked for nothing and gets no
        // line.
        if (!devices.empty() && !scripted)
            out.push_back("no shaping for line type " + std::to_string(c.line_type) + ", " +
                          d.name + " variant " + std::to_string(d.variant) + " on " + where +
                          " (nothing written for " + devices + ")");
    }
    return out;
}
// The queue adds, the guest prefixes and the export's call, then what the
// platform's table hands each device.
void print_call_and_operations(Out &out, const PlatformChoice &platform, const PlannedCall &planned,
                               const CallTrace &trace)
{
    const CallOptions &c = planned.call;
    // Results are matched by position, and a queue beyond the last result is shown as having
    // returned "nothing", which happens if the process ended before that add.
    for (size_t i = 0; i < c.wan_queues.size(); ++i)
        out << add_call_text("jxqos_wanqueues_add", c.wan_queues[i]) << " returned "
            << (i < trace.wan_queue_results.size() ? returned_text(trace.wan_queue_results[i])
                                                   : std::string("nothing"))
            << '\n';
    for (size_t i = 0; i < c.ingress_queues.size(); ++i)
        out << add_call_text("jxqos_ingqueues_add", c.ingress_queues[i]) << " returned "
            << (i < trace.ingress_queue_results.size()
                    ? returned_text(trace.ingress_queue_results[i])
                    : std::string("nothing"))
            << '\n';
    // One prefix is enough for the line to appear; the other is then printed as NULL.
    if (c.guest_v4 || c.guest_v6)
        out << "jxqos_set_guestnet_info(" << c_string(c.guest_v4) << ", " << c_string(c.guest_v6)
            << ")\n";
    out << call_text(planned.exported, c) << '\n';
    // The table can be looked up by name alone, so for a platform left to the environment the
    // operations are left out.
    if (platform.name) {
        if (const auto choice = table_choice(*platform.name, planned.exported, c)) {
            for (const DeviceOperation &op : choice->devices)
                out << "  " << op.dev << " " << op.slot << ": " << operation_text(op, c.line_type)
                    << '\n';
        }
    }
}

// What is said of a device that got no script, "line type 10 has no shaping
// on platform nss", for the devices the table hands nothing to write.
std::vector<std::pair<std::string, std::string>> unwritten_devices(const std::string &platform,
                                                                   const PlannedCall &planned,
                                                                   const CallTrace &trace)
{
    // Works per device from the platform's table, unlike no_shaping, which works per direction
    // from what was written. Each pair is a device and the reason, in table order.
    std::vector<std::pair<std::string, std::string>> out;
    const CallOptions &c = planned.call;
    const auto choice = table_choice(platform, planned.exported, c);
    if (!choice)
        return out;
    const std::string where = " has no shaping on platform " + platform;
    for (const DeviceOperation &op : choice->devices) {
        // An operation that ran and failed says why in its record.
        const bool no_operation = op.operation.empty() || op.operation == "noop_operation";
        // Passes over a device that got a script after all, perhaps through another slot, and one
        // already listed, so that a device in two slots is reported once with its first reason.
        if (!no_operation || device_scripted(op.dev, trace) ||
            std::any_of(out.begin(), out.end(), [&](const auto &d) { return d.first == op.dev; }))
            continue;
        const std::string line = "line type " + std::to_string(c.line_type);
        const char *direction = op.slot == "ingress" ? "ingress" : "egress";
        // An empty set puts the lack on the line type as a whole, so no variant is named.
        // Otherwise the variant is part of the reason: "line type 5, egress variant 1 has no
        // shaping on platform nss".
        out.emplace_back(op.dev, op.set.empty() ? line + where
                                                : line + ", " + direction + " variant " +
                                                      std::to_string(op.variant) + where);
    }
    return out;
}

// The device of a tc run: its script's, or the word after "dev".
std::string run_device(const TcRun &run)
{
    // Takes the first reading of the script path. A plain command has an empty batch path and
    // falls through to its arguments.
    const std::vector<tcline::ScriptName> names = tcline::script_names(run.batch_path());
    if (!names.empty())
        return names.front().dev;
    // The bound leaves room for the word after "dev", so a trailing "dev" is not read past the
    // end. "qdisc del dev eth0 root" gives eth0.
    for (size_t i = 0; i + 1 < run.args.size(); ++i) {
        if (run.args[i] == "dev")
            return run.args[i + 1];
    }
    return {};
}

// tc's own words for a device that already holds a root qdisc, where a
// setup adds one exclusively.
bool root_qdisc_held(const std::string &err)
{
    return err.find("Exclusivity flag on") != std::string::npos;
}

// tc's words for a root qdisc that is the kernel's default (handle 0) or
// none: nothing of the library's is there to delete.
bool nothing_at_root(const std::string &err)
{
    // Either text will do, anywhere in what tc wrote, so words that tc puts before or after it do
    // not matter. Both depend on tc's exact wording.
    return err.find("handle of zero") != std::string::npos ||
           err.find("No such file or directory") != std::string::npos;
}

bool is_teardown_of(const TcRun &run, const std::string &dev)
{
    // Exactly five words, as in "qdisc del dev eth0 root". The size is tested before the elements
    // are read, and it lets held_nothing read args[4], which is not judged here.
    return run.args.size() == 5 && run.args[0] == "qdisc" && run.args[1] == "del" &&
           run.args[2] == "dev" && run.args[3] == dev;
}

// Whether the deletions tc ran on dev each found nothing: the root qdisc the
// kernel's default, no ingress or clsact qdisc. tc says "absent" with 2.
bool held_nothing(const std::string &dev, const CallTrace &trace)
{
    // Stays false if no deletion on dev was recorded: a device nobody tried to clear is not
    // reported as having held nothing.
    bool deleted = false;
    for (const Step &step : trace.steps) {
        const auto *run = std::get_if<TcRun>(&step);
        if (run == nullptr || !is_teardown_of(*run, dev))
            continue;
        deleted = true;
        // status is a raw wait status, so it is tested for a normal exit before the code is taken.
        // A run without a status does not count as absent.
        const bool absent =
            run->status && WIFEXITED(*run->status) && WEXITSTATUS(*run->status) == 2;
        // For the root qdisc the code 2 is not enough, because tc also exits with 2 when the
        // kernel refuses for other reasons; its words must confirm it. For the other qdiscs the
        // code decides. One deletion that fails the test settles the answer for the device.
        if (!absent || (run->args[4] == "root" && !nothing_at_root(run->err)))
            return false;
    }
    return deleted;
}

}  // namespace

// Prints a step of a run on this machine, with tc's answer and what it wrote to stderr. Stray text
// has no branch and prints nothing.
void print_call_step(Out &out, const Step &step, const std::string &platform,
                     const PlannedCall &planned)
{
    if (const auto *run = std::get_if<TcRun>(&step)) {
        const std::string path = run->batch_path();
        if (path.empty())
            out << "  run tc " << joined(run->args) << ": ";
        else
            out << "  script " << path << ": ";
        // Tested before the status, so a tc that was ended for taking too long is reported that
        // way whatever status it left.
        if (run->killed_after != 0)
            out << "tc killed after " << run->killed_after << " s\n";
        else
            out << (run->status ? status_meaning(*run->status) : std::string("no answer")) << '\n';
        const std::string dev = run_device(*run);
        for (const std::string &line : tcline::split_lines(run->err)) {
            // Replaces tc's own line with advice that names the device. If the device cannot be
            // told from the run, the original line is printed instead.
            if (root_qdisc_held(line) && !dev.empty())
                out << "    " << dev << " already holds a root qdisc: flush it, or use change\n";
            else
                out << "    tc: " << line << '\n';
        }
    } else if (const auto *record = std::get_if<LogRecord>(&step)) {
        out << "  log " << logged_text(*record, platform, planned) << '\n';
    }
}

std::vector<std::string> nothing_to_remove(const PlannedCall &planned, const CallTrace &trace)
{
    std::vector<std::string> out;
    const CallOptions &c = planned.call;
    // Lists a device once even if it fills two slots, in the order egress, hardware, ingress. For
    // an export other than flush the list stays empty, and callers rely on that instead of testing
    // the export themselves.
    for (const auto *dev : {&c.egress_dev, &c.hw_dev, &c.ingress_dev}) {
        if (planned.exported == Export::flush && *dev && !(*dev)->empty() &&
            std::find(out.begin(), out.end(), **dev) == out.end() && held_nothing(**dev, trace))
            out.push_back(**dev);
    }
    return out;
}

bool flush_found_nothing(const PlannedCall &planned, const CallTrace &trace)
{
    const std::vector<std::string> empty = nothing_to_remove(planned, trace);
    // result is an optional, and an empty one compares unequal to 0, so a flush that did not
    // return is refused here along with one that failed.
    if (empty.empty() || trace.result != 0)
        return false;
    // Each record is the root deletion of a device that held nothing.
    for (const Step &step : trace.steps) {
        // A record that names no device gives an empty name, which is not in the list, so it too
        // makes the answer false.
        const auto *record = std::get_if<LogRecord>(&step);
        if (record != nullptr &&
            std::find(empty.begin(), empty.end(), record_device(record->message)) == empty.end())
            return false;
    }
    return true;
}

void print_call_head(Out &out, const MachineChoice &machine, const PlannedCall &planned,
                     const CallTrace &trace)
{
    // Wraps the machine's platform name with an empty environment so that the printers written for
    // plans can be shared. The environment is not printed here.
    const PlatformChoice platform{machine.name, {}};
    out << "platform " << machine.name << " (table " << table_name(platform)
        << "): " << machine.chosen_by << '\n';
    // The results of the queue adds are read from the trace at this point and must already be in
    // it. Neither the steps nor the export's result is needed yet.
    print_call_and_operations(out, platform, planned, trace);
}

void print_call_tail(Out &out, const MachineChoice &machine, const PlannedCall &planned,
                     const CallTrace &trace)
{
    const CallOptions &c = planned.call;
    // Tests for absent devices; a device given as an empty string counts as given.
    if (!c.egress_dev && !c.hw_dev && !c.ingress_dev)
        out << "  no device given: nothing to "
            << (planned.exported == Export::flush ? "remove" : "write") << '\n';
    if (planned.exported != Export::flush) {
        for (const auto &[dev, why] : unwritten_devices(machine.name, planned, trace))
            out << "  nothing written for " << dev << ": " << why << '\n';
    }
    // Needs no test for flush, since nothing_to_remove returns an empty list for the other
    // exports.
    for (const std::string &dev : nothing_to_remove(planned, trace))
        out << "  nothing to remove on " << dev << '\n';
    out << outcome_text(export_name(planned.exported), trace) << '\n';
}

void print_call(Out &out, const MachineChoice &machine, const PlannedCall &planned,
                const CallTrace &trace)
{
    print_call_head(out, machine, planned, trace);
    for (const Step &step : trace.steps)
        print_call_step(out, step, machine.name, planned);
    print_call_tail(out, machine, planned, trace);
}

// Copies base for every combination and overwrites its line type and variants, so what base holds
// in those three fields has no effect. The ingress variant changes fastest: line type 5, egress 1,
// ingress 2 is at index 5 * 16 + 1 * 4 + 2 = 86.
std::vector<PlannedCall> matrix_calls(const CallOptions &base)
{
    std::vector<PlannedCall> calls;
    for (uint32_t line = 0; line < kLineTypes; ++line) {
        for (uint32_t egress = 0; egress < kVariants; ++egress) {
            for (uint32_t ingress = 0; ingress < kVariants; ++ingress) {
                PlannedCall planned{Export::setup, base};
                planned.call.line_type = line;
                planned.call.egress_variant = egress;
                planned.call.ingress_variant = ingress;
                calls.push_back(std::move(planned));
            }
        }
    }
    return calls;
}

std::string call_text(Export exported, const CallOptions &c)
{
    // The first six arguments are common to the exports. The rates and overheads follow for those
    // other than flush, giving for example jxqos_flush(5, 1, 1, "eth0", NULL, "ifb0").
    std::string text = std::string(export_name(exported)) + "(" + std::to_string(c.line_type) +
                       ", " + std::to_string(c.egress_variant) + ", " +
                       std::to_string(c.ingress_variant) + ", " + c_string(c.egress_dev) + ", " +
                       c_string(c.hw_dev) + ", " + c_string(c.ingress_dev);
    if (exported != Export::flush)
        text += ", " + std::to_string(c.egress_rate) + ", " + std::to_string(c.egress_overhead) +
                ", " + std::to_string(c.ingress_rate) + ", " + std::to_string(c.ingress_overhead);
    return text + ")";
}

void print_plan(Out &out, const PlatformChoice &platform, const PlannedCall &planned,
                const CallTrace &trace)
{
    out << "plan on " << platform_text(platform)
        << (platform.name ? ", table " + table_name(platform) : std::string()) << '\n';
    print_call_and_operations(out, platform, planned, trace);

    for (const Step &step : trace.steps) {
        if (const auto *run = std::get_if<TcRun>(&step)) {
            const std::string path = run->batch_path();
            if (path.empty()) {
                out << "  run tc " << joined(run->args) << '\n';
                continue;
            }
            // A script that could not be read also has empty text, so this test must come before
            // the one for an empty script, or the two cases would print alike.
            if (!run->script_read) {
                out << "  script " << path << " (missing when tc ran)\n";
                continue;
            }
            out << "  script " << path
                << (run->script.empty() ? " (empty: tc ran it with no lines)" : "") << '\n';
            for (const std::string &line : tcline::split_lines(run->script))
                out << "    " << line << '\n';
        } else if (const auto *record = std::get_if<LogRecord>(&step)) {
            out << "  log " << logged_text(*record, platform.name, planned) << '\n';
        } else {
            for (const std::string &line : tcline::split_lines(std::get<StrayText>(step).text))
                out << "  stderr " << line << '\n';
        }
    }
    // These files come after the steps because a trace records no moment for them: they are what
    // was found under /var once the call was over.
    for (const FileLeft &file : trace.not_run()) {
        out << "  script " << file.path << " written, not run\n";
        for (const std::string &line : tcline::split_lines(file.text))
            out << "    " << line << '\n';
    }
    for (const std::string &line : no_shaping(platform, planned, trace))
        out << "  " << line << '\n';
    out << outcome_text(export_name(planned.exported), trace) << '\n';
}

// Holds what print_plan prints, in a form for programs. Lists such as "operations", "steps" and
// "not_run" are present even when empty, and values that are not known are null.
Json plan_json(const PlatformChoice &platform, const PlannedCall &planned, const CallTrace &trace)
{
    Json doc = Json::object();
    doc["plan"] = export_name(planned.exported);
    doc["platform"] = platform.name ? Json(*platform.name) : Json(nullptr);
    doc["environment"] = environment_json(platform.environment);
    doc["platform_table"] = platform.name ? Json(table_name(platform)) : Json(nullptr);
    doc["call"] = call_json(planned.exported, planned.call, &trace);
    doc["no_shaping"] = no_shaping(platform, planned, trace);
    Json operations = Json::array();
    // Without a platform name, or without a choice in its table, the loop is skipped and
    // "operations" stays an empty array.
    if (const auto choice = platform.name
                                ? table_choice(*platform.name, planned.exported, planned.call)
                                : std::nullopt) {
        for (const DeviceOperation &op : choice->devices) {
            operations.push_back(
                {{"device", op.dev},
                 {"slot", op.slot},
                 {"set", op.set.empty() ? Json(nullptr) : Json(op.set)},
                 {"variant", op.variant},
                 {"field", op.field.empty() ? Json(nullptr) : Json(op.field)},
                 {"operation", op.operation.empty() ? Json(nullptr) : Json(op.operation)}});
        }
    }
    doc["operations"] = operations;
    Json steps = Json::array();
    for (const Step &step : trace.steps)
        steps.push_back(step_json(step, platform.name, planned));
    doc["steps"] = steps;
    Json not_run = Json::array();
    for (const FileLeft &file : trace.not_run())
        not_run.push_back({{"path", file.path},
                           {"lines", tcline::split_lines(file.text)},
                           {"parsed", lines_json(file.text)}});
    doc["not_run"] = not_run;
    doc["result"] = trace.result ? Json(*trace.result) : Json(nullptr);
    // Unlike "result", which turns null, this key is missing when the call ended normally, so
    // readers have to test for it.
    if (!trace.abnormal.empty())
        doc["abnormal"] = trace.abnormal;
    doc["records"] = trace.records();
    doc["exit_status"] = trace.exit_status();
    // Carries the same value as "exit_status"; the two keys must be kept equal, here and in
    // print_matrix_json.
    doc["exit_code"] = trace.exit_status();
    return doc;
}

void print_matrix(Out &out, const PlatformChoice &platform, const CallOptions &base,
                  const std::vector<PlannedCall> &calls, const std::vector<CallTrace> &traces)
{
    auto dev = [](const std::optional<std::string> &d) { return d ? *d : std::string("none"); };
    auto queues = [](const std::vector<QueueSpec> &list) {
        std::string text;
        for (const QueueSpec &q : list) {
            text += text.empty() ? "" : " ";
            text += queue_text(q);
        }
        return text.empty() ? std::string("none") : text;
    };
    out << "matrix of jxqos_setup on " << platform_text(platform) << '\n';
    out << "devices: egress " << dev(base.egress_dev) << ", hardware " << dev(base.hw_dev)
        << ", ingress " << dev(base.ingress_dev) << "; egress " << base.egress_rate
        << " kbit/s overhead " << base.egress_overhead << ", ingress " << base.ingress_rate
        << " kbit/s overhead " << base.ingress_overhead << '\n';
    out << "queues: wan " << queues(base.wan_queues) << "; ingress " << queues(base.ingress_queues);
    if (base.guest_v4 || base.guest_v6)
        out << "; guest " << c_string(base.guest_v4) << " " << c_string(base.guest_v6);
    out << '\n';
    out << "line egress ingress  scripts (device:kind[first qdisc])\n";
    size_t listed = 0;
    // Stops at the shorter list, so calls for which no trace came back get no row.
    for (size_t i = 0; i < calls.size() && i < traces.size(); ++i) {
        const CallTrace &trace = traces[i];
        // Hides the combinations that did nothing and succeeded. One that wrote nothing but failed
        // is still listed, with its reason.
        if (!wrote_anything(trace) && trace.exit_status() == kExitOk)
            continue;
        const CallOptions &c = calls[i].call;
        char columns[32];
        // The widths 4, 7 and 8 match the heading "line egress ingress", so the numbers line up
        // under the ends of its words. The casts to long fit the %ld conversions.
        std::snprintf(columns, sizeof columns, "%4ld%7ld%8ld", static_cast<long>(c.line_type),
                      static_cast<long>(c.egress_variant), static_cast<long>(c.ingress_variant));
        out << columns << "  " << matrix_cell(c, trace) << '\n';
        ++listed;
    }
    // Counts what the loop did not list: with 20 rows out of 192 calls it reports 172.
    out << "every other of the " << calls.size() << " combinations of line type 0-11 and "
        << "variants 0-3 writes nothing (" << calls.size() - listed << " of them)\n";
}

// Writes an entry for every call that has a trace, including those that wrote nothing, which
// print_matrix folds into its last line.
void print_matrix_json(Out &out, const PlatformChoice &platform, const CallOptions &base,
                       const std::vector<PlannedCall> &calls, const std::vector<CallTrace> &traces)
{
    Json doc = Json::object();
    doc["matrix"] = "jxqos_setup";
    doc["platform"] = platform.name ? Json(*platform.name) : Json(nullptr);
    doc["environment"] = environment_json(platform.environment);
    Json call = call_json(Export::setup, base, nullptr);
    // The three axes differ between combinations and are given in each entry, so base's own values
    // are taken out of the shared description, where they would mislead.
    for (const char *axis : {"line_type", "egress_variant", "ingress_variant"})
        call.erase(axis);
    doc["call"] = call;
    Json combinations = Json::array();
    int exit_status = kExitOk;
    for (size_t i = 0; i < calls.size() && i < traces.size(); ++i) {
        const CallOptions &c = calls[i].call;
        const CallTrace &trace = traces[i];
        Json scripts = Json::array();
        Json commands = Json::array();
        Json records = Json::array();
        for (const Step &step : trace.steps) {
            if (const auto *run = std::get_if<TcRun>(&step)) {
                const std::string path = run->batch_path();
                if (path.empty()) {
                    // Plain commands and scripts go to separate arrays. Each keeps its own order,
                    // but the order between a command and a script is not kept here; plan_json
                    // shows it.
                    commands.push_back("tc " + joined(run->args));
                    continue;
                }
                const ScriptLabel label = script_label(path, c);
                scripts.push_back(
                    {{"path", path},
                     {"device", label.device},
                     {"kind", label.kind},
                     {"first_qdisc", first_qdisc(run->script)},
                     {"lines",
                      run->script_read ? Json(tcline::split_lines(run->script)) : Json(nullptr)},
                     {"parsed", run->script_read ? lines_json(run->script) : Json(nullptr)}});
            } else if (const auto *record = std::get_if<LogRecord>(&step)) {
                // The message is given as logged, without the decoding that plan_json adds. Stray
                // stderr text gets no entry.
                records.push_back(record->message);
            }
        }
        Json not_run = Json::array();
        for (const FileLeft &file : trace.not_run())
            not_run.push_back(file.path);
        combinations.push_back({{"line_type", c.line_type},
                                {"egress_variant", c.egress_variant},
                                {"ingress_variant", c.ingress_variant},
                                {"scripts", scripts},
                                {"commands", commands},
                                {"not_run", not_run},
                                {"records", records},
                                {"result", trace.result ? Json(*trace.result) : Json(nullptr)},
                                {"exit_status", trace.exit_status()}});
        // The document reports the highest exit status among its combinations, so a single failure
        // shows in the total.
        exit_status = std::max(exit_status, trace.exit_status());
    }
    doc["combinations"] = combinations;
    doc["exit_status"] = exit_status;
    doc["exit_code"] = exit_status;
    dump(out, doc);
}

}  // namespace jxqosctl
