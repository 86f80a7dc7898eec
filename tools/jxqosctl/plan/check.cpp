// SPDX-License-Identifier: MIT
#include "plan/check.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>

#include "kernel/tc_dialect.h"
#include "plan/namespaces.h"

namespace jxqosctl {
namespace {

// On failure names the step; errno tells why.
const char *enter_namespaces(bool with_mounts)
{
    // Both namespaces are left in one step, before the tmpfs goes over /var; without CLONE_NEWNS
    // first, that mount would cover the machine's own /var.
    const char *step = unshare_as_root(CLONE_NEWNET | (with_mounts ? CLONE_NEWNS : 0),
                                       "unshare of a network namespace");
    if (step == nullptr && with_mounts)
        step = mount_private_var();
    if (step != nullptr)
        return step;
    // A new network namespace starts with lo down. The result is not looked at, so a failure here
    // does not stop the check.
    run_program({"ip", "link", "set", "lo", "up"});
    return nullptr;
}

// Runs fn in a child with its own namespaces; fn's JSON comes back.
Json in_child(bool with_mounts, const std::function<Json()> &fn)
{
    // The write end must not leak into programs the child executes: the parent reads until end of
    // file, and a leftover copy would keep it waiting.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Json{{"error", std::string("pipe: ") + std::strerror(errno)}};
    // Output still buffered would be copied into the child by fork and could then appear twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        Json result;
        if (const char *step = enter_namespaces(with_mounts))
            result = Json{{"error", namespace_failure(step, errno, nullptr)}};
        else
            result = fn();
        // tc's messages can hold bytes that are not UTF-8; the replace handler substitutes them,
        // where the default one would throw and lose the whole result.
        const std::string text = result.dump(-1, ' ', false, Json::error_handler_t::replace);
        size_t done = 0;
        // A write to a pipe may take only part of the text, so the loop goes on from where the
        // last one stopped.
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which are the
        // parent's to run.
        _exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return Json{{"error", std::string("fork: ") + std::strerror(errno)}};
    }
    // The pipe is drained before waitpid. A child with more to write than the pipe holds blocks
    // until someone reads, so waiting first could hang both.
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // The status is not evaluated: a child that died early is recognised by its text, which the
    // JSON reader refuses.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child's document is read by the one JSON reader the tool has.
    try {
        return tcdialect::read_json(text);
    } catch (const tcdialect::BadAnswer &) {
        return Json{{"error", "the check's process ended without a result"}};
    }
}

// Key of the probe cache, such as "qdisc prio": object and kind together, since one kind name can
// serve several objects.
std::string kind_key(const tcline::Line &line) { return line.object() + " " + line.kind(); }

// "2:1" gives "2:". Without a colon, npos + 1 wraps to 0 and the result is empty.
std::string major_of(const std::string &handle) { return handle.substr(0, handle.find(':') + 1); }

// tc -force -batch prints, per refused line, its complaint and then
// "Command failed PATH:N".
std::map<size_t, std::string> refused_lines(const std::string &err, const std::string &path)
{
    // Complaints gather in said until a marker line names their number: two complaint lines
    // followed by "Command failed PATH:3" become entry 3, joined with "; ". Text after the last
    // marker belongs to no line and is dropped.
    std::map<size_t, std::string> out;
    std::string said;
    const std::string marker = "Command failed " + path + ":";
    for (const std::string &line : tcline::split_lines(err)) {
        if (line.starts_with(marker)) {
            const size_t number = std::strtoul(line.c_str() + marker.size(), nullptr, 10);
            out[number] = said.empty() ? "tc refused it" : said;
            said.clear();
        } else if (!line.empty()) {
            said += (said.empty() ? "" : "; ") + line;
        }
    }
    return out;
}

// An empty path is what tells a command from a script, here and in every reader of a step. The
// child sends its steps in this form and report_of reads them back, so a key changed here must
// change there too.
Json step_to_json(const CheckedStep &s)
{
    Json lines = Json::array();
    for (const CheckedLine &l : s.lines)
        lines.push_back(
            {{"line", l.number}, {"text", l.text}, {"outcome", l.outcome}, {"message", l.message}});
    Json out = {{"before", s.before}};
    if (!s.path.empty()) {
        out["path"] = s.path;
        out["lines"] = lines;
    } else {
        out["command"] = s.command;
        out["outcome"] = s.outcome;
        out["message"] = s.message;
    }
    return out;
}

// Missing keys fall back to empty values, so a document holding only "error" becomes a report with
// that error and no steps.
CheckReport report_of(const Json &j)
{
    CheckReport r;
    r.error = j.value("error", std::string());
    r.tc_version = j.value("tc_version", std::string());
    const Json devices = j.value("devices", Json::array());
    for (const Json &d : devices)
        r.devices.push_back(d.get<std::string>());
    const Json steps = j.value("steps", Json::array());
    for (const Json &s : steps) {
        CheckedStep step;
        step.before = s.value("before", false);
        step.path = s.value("path", std::string());
        step.command = s.value("command", std::string());
        step.outcome = s.value("outcome", std::string());
        step.message = s.value("message", std::string());
        const Json lines = s.value("lines", Json::array());
        for (const Json &l : lines)
            step.lines.push_back({l.value("line", size_t{0}), l.value("text", std::string()),
                                  l.value("outcome", std::string()),
                                  l.value("message", std::string())});
        r.steps.push_back(std::move(step));
    }
    return r;
}

// The device is part of each entry, so a skipped 2: on one device does not hold back lines for 2:
// on another.
struct Skipped {
    std::set<std::string> handles;  // "dev qdisc 2:" and "dev class 2:1" made by lines not tried
    std::map<std::string, std::string> why;
};

// A line that hangs on something a line not tried would have made.
std::string depends_on_skipped(const tcline::Line &line, const Skipped &skipped)
{
    // A line with no parent, or with ffff:ffff, the root, needs nothing made by an earlier line.
    // For a parent 2:1 both class 2:1 and qdisc 2: are looked up, because either may be the one
    // that was not made.
    const std::string dev = line.dev() + " ";
    const std::string parent = line.parent();
    if (parent.empty() || parent == "ffff:ffff")
        return "";
    const std::string p = qdisc_handle(parent);
    for (const std::string &candidate : {dev + "class " + p, dev + "qdisc " + major_of(p)}) {
        if (skipped.handles.contains(candidate))
            return "it hangs on " + candidate.substr(dev.size()) + ", which is not checkable here";
    }
    return "";
}

// Sorts the script's lines into those tc can try and those it cannot, writes the former to
// step.path, runs them as one batch and maps tc's complaints back to line numbers. kinds and
// skipped are carried from step to step by the caller.
void run_script_step(CheckedStep &step, const std::string &text, std::map<std::string, bool> &kinds,
                     Skipped &skipped)
{
    const std::vector<std::string> lines = tcline::split_lines(text);
    std::string tried;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line starts as accepted and is only ever downgraded: by the sorting below, by a
        // failed write or by tc's complaints.
        CheckedLine cl{i + 1, lines[i], "accepted", ""};
        const tcline::Parsed parsed = tcline::parse_line(lines[i]);
        std::string reason;
        if (!parsed.line) {
            reason = parsed.error;
        } else if (!parsed.line->kind().empty()) {
            const std::string key = kind_key(*parsed.line);
            // Each object and kind is probed once per check; later lines and scripts take the
            // remembered answer.
            if (!kinds.contains(key))
                kinds[key] = kinds_made_here({key})[key];
            if (!kinds[key])
                reason = not_checkable_reason(*parsed.line);
            else
                reason = depends_on_skipped(*parsed.line, skipped);
        }
        if (!reason.empty()) {
            cl.outcome = "not checkable";
            cl.message = reason;
            if (parsed.line) {
                const TcObject o = object_of_line(*parsed.line);
                // Recording the skipped object makes the effect cascade: with qdisc 2: skipped,
                // class 2:1 under it is skipped and recorded too, and so is what hangs on that
                // class. Filters are left out because depends_on_skipped looks up only classes and
                // qdiscs.
                if (o.object != "filter")
                    skipped.handles.insert(o.dev + " " + o.object + " " + o.handle);
            }
            // A comment keeps tc's line numbers those of the script.
            tried += "# not checkable here\n";
        } else {
            tried += lines[i] + "\n";
        }
        step.lines.push_back(std::move(cl));
    }
    bool written = false;
    if (FILE *script = std::fopen(step.path.c_str(), "wb")) {
        // fclose counts as well, since buffered bytes may reach the file, and fail, only there.
        written = std::fwrite(tried.data(), 1, tried.size(), script) == tried.size();
        written = std::fclose(script) == 0 && written;
    }
    // tc would try what part reached the file: no line of it is checked.
    if (!written) {
        // Lines already set aside keep their own reason; only those meant for tc are changed.
        for (CheckedLine &l : step.lines) {
            if (l.outcome == "accepted") {
                l.outcome = "not checkable";
                l.message = "the script could not be written to " + step.path;
            }
        }
        return;
    }
    // With -force tc carries on after a refused line, so one run reports every refusal and not
    // just the first.
    const ProgramRun run = run_program({"tc", "-force", "-batch", step.path});
    for (const auto &[number, message] : refused_lines(run.err, step.path)) {
        // The number was parsed from tc's text, where strtoul gives 0 if no digits follow, so it
        // is bounded before it is used as an index.
        if (number >= 1 && number <= step.lines.size()) {
            step.lines[number - 1].outcome = "rejected";
            step.lines[number - 1].message = message;
        }
    }
    // tc failed without naming a line. The failure goes to the first line still counted as
    // accepted, so that the report shows a rejection; the lines after it stay accepted.
    if (run.exit_code != 0 && refused_lines(run.err, step.path).empty()) {
        for (CheckedLine &l : step.lines) {
            if (l.outcome == "accepted") {
                l.outcome = "rejected";
                l.message =
                    run.err.empty() ? "tc exited with " + std::to_string(run.exit_code) : run.err;
                break;
            }
        }
    }
}

void run_command_step(CheckedStep &step, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"tc"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun run = run_program(argv);
    // Deleting an ingress or clsact hook names it as the last argument; the emptiness test must
    // come first, as back() on an empty vector is undefined.
    const bool hook = !args.empty() && (args.back() == "ingress" || args.back() == "clsact");
    // Only the first line of tc's complaint is kept; without a line feed, find gives npos and
    // substr takes it all.
    step.message = run.err.substr(0, run.err.find('\n'));
    // A hook with nothing to delete (exit 2) is the library's success too.
    if (run.exit_code == 0 || (run.exit_code == 2 && hook))
        step.outcome = "accepted";
    else
        step.outcome = "rejected";
}

}  // namespace

std::string not_checkable_reason(const tcline::Line &line)
{
    // The two reasons differ for the reader: a platform kind is not expected on an ordinary
    // machine, while another kind is one this kernel lacks.
    if (line.platform_kind())
        return line.kind() + " is the platform's kind; this machine's tc or kernel cannot make it";
    return "kernel lacks tc kind " + line.kind();
}

// A command counts once by its own outcome, a script once per line. The path test keeps the two
// apart, as a script's own outcome stays empty.
int CheckReport::rejected() const
{
    int n = 0;
    for (const CheckedStep &s : steps) {
        n += s.path.empty() && s.outcome == "rejected";
        for (const CheckedLine &l : s.lines)
            n += l.outcome == "rejected";
    }
    return n;
}

// Commands are not counted: run_command_step gives them only accepted or rejected.
int CheckReport::not_checkable() const
{
    int n = 0;
    for (const CheckedStep &s : steps) {
        for (const CheckedLine &l : s.lines)
            n += l.outcome == "not checkable";
    }
    return n;
}

// One accepted command and a script with three accepted lines make 4.
int CheckReport::accepted() const
{
    int n = 0;
    for (const CheckedStep &s : steps) {
        n += s.path.empty() && s.outcome == "accepted";
        for (const CheckedLine &l : s.lines)
            n += l.outcome == "accepted";
    }
    return n;
}

// Everything runs in one child, so the setup traces and the call act on the same veth devices and
// the tc state one step leaves is there for the next. The child's JSON is turned back into a
// report in the parent.
CheckReport check_plan(const std::vector<std::string> &devices,
                       const std::vector<const CallTrace *> &before, const CallTrace &call)
{
    // With mounts, /var is a fresh tmpfs in the child: scripts written to their usual paths there
    // leave the machine's own files as they were.
    const Json j = in_child(true, [&] {
        Json out = Json::object();
        const ProgramRun version = run_program({"tc", "-V"});
        if (!version.started)
            return Json{{"error", "cannot run tc (not found on PATH?)"}};
        // front() on an empty list is undefined, so a tc that printed nothing gives an empty
        // version.
        out["tc_version"] = tcline::split_lines(version.out).empty()
                                ? std::string()
                                : tcline::split_lines(version.out).front();
        out["devices"] = devices;
        int peer = 0;
        for (const std::string &dev : devices) {
            // Peers are named jxchk0, jxchk1 and so on, apart from the devices of the call. A
            // device listed twice fails at its second add, which ends the check with an error.
            const std::string peer_name = "jxchk" + std::to_string(peer++);
            const ProgramRun made =
                run_program({"ip", "link", "add", dev, "type", "veth", "peer", "name", peer_name});
            if (made.exit_code != 0)
                return Json{{"error", "cannot make the veth device '" + dev +
                                          "': " + made.err.substr(0, made.err.find('\n'))}};
            run_program({"ip", "link", "set", dev, "up"});
            // A veth has carrier only while both ends are up.
            run_program({"ip", "link", "set", peer_name, "up"});
        }
        // Both live outside the loops: a qdisc skipped in the setup must still hold back lines of
        // the call that hang on it.
        std::map<std::string, bool> kinds;
        Skipped skipped;
        Json steps = Json::array();
        std::vector<std::pair<bool, const CallTrace *>> traces;
        // Order matters: a change is tried on what its setup built, so the earlier traces run
        // first and are marked as such.
        for (const CallTrace *t : before)
            traces.emplace_back(true, t);
        traces.emplace_back(false, &call);
        for (const auto &[is_before, trace] : traces) {
            for (const Step &s : trace->steps) {
                const auto *run = std::get_if<TcRun>(&s);
                // Only tc runs can be tried; a trace's other steps are passed over.
                if (run == nullptr)
                    continue;
                CheckedStep step;
                step.before = is_before;
                step.path = run->batch_path();
                if (step.path.empty()) {
                    step.command = "tc";
                    for (const std::string &a : run->args)
                        step.command += " " + a;
                    run_command_step(step, run->args);
                } else {
                    // A script whose text was not read is tried as an empty one, and its step then
                    // lists no lines.
                    run_script_step(step, run->script_read ? run->script : "", kinds, skipped);
                }
                steps.push_back(step_to_json(step));
            }
        }
        out["steps"] = steps;
        return out;
    });
    return report_of(j);
}

void print_check(Out &out, const CheckReport &r)
{
    // On an error there are no steps worth printing, so the summary line with its counts is left
    // out too.
    if (!r.error.empty()) {
        out << "check: cannot try the plan on this kernel: " << r.error << '\n';
        return;
    }
    std::string devs;
    for (const std::string &d : r.devices)
        devs += (devs.empty() ? "" : ", ") + d;
    out << "check on this machine's kernel with " << r.tc_version
        << ", in a private network namespace with veth " << (devs.empty() ? "none" : devs) << '\n';
    for (const CheckedStep &s : r.steps) {
        const std::string phase = s.before ? " (the setup it applies to)" : "";
        if (s.path.empty()) {
            out << "  run " << s.command << phase << ": " << s.outcome
                << (s.message.empty() ? "" : ": " + s.message) << '\n';
            continue;
        }
        out << "  script " << s.path << phase << (s.lines.empty() ? " (empty)" : "") << '\n';
        for (const CheckedLine &l : s.lines) {
            out << "    " << l.number << " " << l.outcome << ": " << l.text << '\n';
            // The prefix marks tc's answer; a "not checkable" message is the tool's own
            // explanation.
            if (!l.message.empty())
                out << "      " << (l.outcome == "rejected" ? "tc: " : "") << l.message << '\n';
        }
    }
    out << "check: " << r.rejected() << " rejected, " << r.not_checkable()
        << " not checkable here, " << r.accepted() << " accepted\n";
}

// The keys are present also when the check failed: beside "error" a consumer then finds empty
// lists and counts of 0.
Json check_json(const CheckReport &r)
{
    Json steps = Json::array();
    for (const CheckedStep &s : r.steps)
        steps.push_back(step_to_json(s));
    Json out = Json::object();
    if (!r.error.empty())
        out["error"] = r.error;
    out["tc_version"] = r.tc_version;
    out["devices"] = r.devices;
    out["steps"] = steps;
    out["rejected"] = r.rejected();
    out["not_checkable"] = r.not_checkable();
    out["accepted"] = r.accepted();
    return out;
}

}  // namespace jxqosctl
