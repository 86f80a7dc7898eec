// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <map>

#include "commands/commands.h"
#include "kernel/reader.h"
#include "model/scripts.h"
#include "result_text.h"

namespace jxqosctl {
namespace {

// One device of a verify report. The findings point into live and into the
// intent the report was built from.
struct DeviceVerdict {
    std::string dev;
    // Empty means that the device was read and compared; device_line and verify_json branch on it.
    // It is also set for a named device without scripts, for which tc is not asked at all.
    std::string error;         // the device could not be read
    bool cannot_tell = false;  // tc could not answer for it
    bool link_down = false;
    std::vector<TcObject> live;
    std::vector<Finding> findings;
    // Counts the objects the intent has for this device, not those the kernel holds; stays 0 when
    // the read gave no answer.
    size_t compared = 0;
    int differences = 0;
};

// What verify found, built once and printed as text or as JSON.
struct VerifyReport {
    std::string source;
    std::vector<std::string> scripts;
    std::vector<std::string> errors;
    bool no_device = false;
    // Set by planned_call_failed alone; its presence is what puts the call into the JSON.
    std::optional<std::string> planned_outcome;  // a planned call that failed or logged
    std::vector<std::string> log;
    std::vector<DeviceVerdict> devices;
    int compared = 0;
    int differences = 0;
    int exit_code = 0;
    std::string verdict;
};

// The one-line answer, agreeing with the exit code.
std::string verdict_text(int exit_code, int compared, int differences, bool errors, bool unreadable)
{
    // The exit code settles the first two answers; a failure is then explained by the first cause
    // that applies. With 2 differences on one device and another device unreadable, the answer is
    // "differences found".
    if (exit_code == kExitCannotTell)
        return "cannot tell: tc could not answer";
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

VerifyReport verify_report(const Intent &intent, const std::string &source,
                           const std::vector<std::string> &without_scripts = {})
{
    // The findings keep pointers into the intent, so the caller must keep the intent alive until
    // the report has been printed.
    VerifyReport report;
    report.source = source;
    for (const ScriptText &s : intent.scripts)
        report.scripts.push_back(s.path);
    report.errors = intent.errors;
    report.no_device = intent.devices.empty();
    // Devices without scripts are appended later and may make the vector grow. Growth moves each
    // DeviceVerdict, which hands over the buffer of live, so the pointers in findings stay valid.
    report.devices.reserve(intent.devices.size());
    bool unreadable = false;
    bool tc_unusable = false;
    // One map serves all devices, so whatever compare stores in it for one device is there for the
    // next.
    std::map<std::string, bool> kinds_here;
    for (const DeviceObjects &dev : intent.devices) {
        DeviceVerdict &d = report.devices.emplace_back();
        d.dev = dev.dev;
        LiveRead read = read_live(dev.dev);
        // Taken before the answer is checked, so that the JSON still tells the link state of a
        // device whose query failed.
        d.link_down = read.link_down;
        if (!read.answered()) {
            // An unanswered device sets one of two flags: unreadable makes the whole run a
            // failure, while tc_unusable leaves it undecided unless something else is known not to
            // match.
            d.cannot_tell = read.cannot_tell();
            tc_unusable = tc_unusable || d.cannot_tell;
            unreadable = unreadable || !d.cannot_tell;
            d.error = read.error;
            continue;
        }
        // Moved into the report before comparing: the findings point at these objects, and read
        // ends with this loop pass.
        d.live = std::move(read.objects);
        d.findings = compare(dev.objects, d.live, &kinds_here);
        for (const Finding &f : d.findings)
            d.differences += counts(f);
        // With 5 objects intended and 7 live this adds 5. A total of 0 is no match, even without a
        // single difference, unless tc could not answer for some device.
        d.compared = dev.objects.size();
        report.compared += static_cast<int>(d.compared);
        report.differences += d.differences;
    }
    // A device named that has no script cannot match.
    for (const std::string &dev : without_scripts) {
        // No read is tried here. The error text alone marks the device, and unreadable makes the
        // exit code a failure even if the other devices match.
        DeviceVerdict &d = report.devices.emplace_back();
        d.dev = dev;
        d.error = "no script of the library under /var for " + dev;
        unreadable = true;
    }
    // What is known not to match wins over what tc could not tell, as in status.
    if (unreadable || !intent.errors.empty() || report.differences != 0 ||
        (report.compared == 0 && !tc_unusable))
        report.exit_code = kExitFailed;
    else if (tc_unusable)
        report.exit_code = kExitCannotTell;
    // Needs the exit code and totals in their final state. If one device has 2 differences and tc
    // could not answer for another, the code is kExitFailed and the text "differences found", not
    // "cannot tell".
    report.verdict = verdict_text(report.exit_code, report.compared, report.differences,
                                  !intent.errors.empty(), unreadable);
    return report;
}

// A call that fails or logs says nothing the kernel should hold: no match,
// with what the library said.
VerifyReport planned_call_failed(const std::string &source, const CallTrace &trace)
{
    VerifyReport report;
    report.source = source;
    // An empty result means that the call never came back, which is told apart from one that
    // returned a value.
    report.planned_outcome = trace.result ? "jxqos_setup returned " + returned_text(*trace.result)
                                          : std::string("jxqos_setup did not return");
    for (const Step &step : trace.steps) {
        if (const auto *record = std::get_if<LogRecord>(&step))
            report.log.push_back(decoded_record(record->message) + " (" + record->file + ":" +
                                 record->line + " " + record->function + ")");
    }
    // Zero results are left out, and queues are numbered from 1: results of {0, -1} add one line,
    // for queue 2.
    const auto queue_results = [&](const char *name, const std::vector<int> &results) {
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i] != 0)
                report.log.push_back(std::string(name) + " of queue " + std::to_string(i + 1) +
                                     " returned " + result_text(results[i]));
        }
    };
    queue_results("jxqos_wanqueues_add", trace.wan_queue_results);
    queue_results("jxqos_ingqueues_add", trace.ingress_queue_results);
    // The kernel is not read on this path, so devices stays empty and the totals stay 0.
    report.exit_code = kExitFailed;
    report.verdict = "no match: the planned call failed, so it means no tree";
    return report;
}

std::string device_line(const DeviceVerdict &d)
{
    std::string line = "device " + d.dev + ": ";
    // Checked before the plain error because a device tc could not answer for has both fields set.
    if (d.cannot_tell)
        return line + "cannot tell: " + d.error;
    if (!d.error.empty())
        return line + d.error;
    if (d.differences != 0)
        line +=
            std::to_string(d.differences) + (d.differences == 1 ? " difference" : " differences");
    else
        line += d.compared == 0 ? "the scripts make nothing here"
                                : "kernel holds what the scripts made";
    // The link state is added to lines about a device that was read; the error lines above return
    // without it.
    return d.link_down ? line + " (link down)" : line;
}

void print_verify_text(Out &out, const VerifyReport &report)
{
    out << "verify against " << report.source << '\n';
    if (report.planned_outcome)
        out << "  " << *report.planned_outcome << '\n';
    for (const std::string &line : report.log)
        out << "  log: " << line << '\n';
    for (const std::string &e : report.errors)
        out << "  error: " << e << '\n';
    if (report.no_device && !report.planned_outcome)
        out << "  no device: nothing to hold against the kernel\n";
    for (const DeviceVerdict &d : report.devices) {
        out << device_line(d) << '\n';
        for (const Finding &f : d.findings) {
            // The intended object is preferred for the title. A finding without one must carry a
            // live object, or this dereferences null.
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
            // An extra object has no expected side to list field by field, so its own options are
            // shown instead.
            if (f.status == "extra" && !options_text(o).empty())
                out << "      " << options_text(o) << '\n';
        }
    }
    out << "verify: " << report.verdict << '\n';
}

Json verify_json(const VerifyReport &report)
{
    Json doc = {{"source", report.source}, {"scripts", report.scripts}};
    // These two keys exist only after a planned call that failed, so a reader of the JSON must not
    // count on them.
    if (report.planned_outcome) {
        doc["call"] = *report.planned_outcome;
        doc["log"] = report.log;
    }
    doc["devices"] = Json::array();
    for (const DeviceVerdict &d : report.devices) {
        Json j = {{"dev", d.dev}, {"link_down", d.link_down}};
        // A device has either "error" or the three result keys, never both; "objects" is there
        // even when it is an empty array.
        if (!d.error.empty()) {
            j["error"] = d.error;
        } else {
            j["compared"] = d.compared;
            j["differences"] = d.differences;
            j["objects"] = Json::array();
            for (const Finding &f : d.findings)
                j["objects"].push_back(finding_json(f));
        }
        doc["devices"].push_back(j);
    }
    doc["errors"] = report.errors;
    doc["compared"] = report.compared;
    // Derived from the exit code, so "match" cannot disagree with what the process returns.
    doc["match"] = report.exit_code == 0;
    doc["verdict"] = report.verdict;
    doc["exit_code"] = report.exit_code;
    return doc;
}

int print_verify(const VerifyReport &report, bool json)
{
    if (json)
        standard_out() << dump_json(verify_json(report)) << '\n';
    else
        print_verify_text(standard_out(), report);
    return report.exit_code;
}

// What the scripts or the plan make on the devices named, or on all of them.
Intent only_devices(Intent intent, const std::vector<std::string> &devices)
{
    // An empty list keeps every device. Only intent.devices is narrowed: the errors of the intent
    // stay and still make the verdict a failure.
    if (!devices.empty())
        std::erase_if(intent.devices, [&](const DeviceObjects &d) {
            return std::find(devices.begin(), devices.end(), d.dev) == devices.end();
        });
    return intent;
}

}  // namespace

int run_verify(const Invocation &inv)
{
    if (!inv.verify_from_plan) {
        const std::vector<std::string> devices =
            inv.devices.empty() ? script_devices() : inv.devices;
        // Only the devices' own scripts are read: another device's is no
        // concern of theirs.
        std::vector<ScriptText> scripts;
        std::vector<std::string> without_scripts;
        for (const std::string &dev : devices) {
            const std::vector<ScriptFile> files = device_scripts(dev);
            // Remembered rather than refused at once, so that the devices which do have scripts
            // are still compared.
            if (files.empty())
                without_scripts.push_back(dev);
            for (const ScriptFile &s : files)
                scripts.push_back({s.path, s.text, s.dev, s.refused});
        }
        // Reached when not one device has a script. If eth0 has some and eth1 has none, the run
        // goes on and eth1 appears in the report as an error.
        if (scripts.empty())
            return report_failure(standard_out(), standard_err(), inv.json, "verify",
                                  std::string("no script of the library under /var") +
                                      (inv.devices.empty() ? "" : " for the devices named") +
                                      " (a flush removes them; verify setup ... plans one)",
                                  kExitFailed);
        const Intent intent = intent_from_scripts(scripts);
        // The narrowed intent is a temporary that lives until this full statement ends, which
        // covers the printing. Storing the report in a variable first would leave its findings
        // pointing at destroyed objects.
        return print_verify(verify_report(only_devices(intent, inv.devices),
                                          "the scripts under /var", without_scripts),
                            inv.json);
    }
    std::optional<Environment> env;
    platform_choice(inv, env);
    const std::vector<PlannedCall> calls{{Export::setup, inv.call}};
    int exit_code = kExitOk;
    // Without a plan there is nothing to compare, and exit_code then holds what run_or_explain put
    // there.
    const std::optional<PlanRun> plan = run_or_explain(calls, env, inv.json, exit_code);
    if (!plan)
        return exit_code;
    const CallTrace &trace = plan->calls.front();
    const std::string source = "a plan of " + call_text(Export::setup, inv.call);
    // Stops before any device is read: the scripts of a failed call are not held against the
    // kernel.
    if (trace.exit_status() != kExitOk)
        return print_verify(planned_call_failed(source, trace), inv.json);
    // The plan's scripts go through the same reading as those under /var, so both sources are
    // compared by the same rules.
    const Intent intent = intent_from_scripts(scripts_of(trace));
    // A named device that the plan does not touch is dropped here without an error of its own. If
    // none is left, nothing is compared and the verdict is no match. The temporary intent again
    // has to last through the printing.
    return print_verify(verify_report(only_devices(intent, inv.devices), source), inv.json);
}

}  // namespace jxqosctl
