// SPDX-License-Identifier: MIT
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "commands/commands.h"
#include "kernel/reader.h"
#include "model/scripts.h"

namespace jxqosctl {
namespace {

// The state of a device that tc did not answer for.
constexpr const char *kUnknownState = "unknown";

struct StatusOptions {
    std::vector<std::string> devices;  // none: every device with a script under /var
    bool json = false;
    bool quiet = false;
    bool dot = false;
    unsigned watch_seconds = 0;
};

// Written from a signal handler, hence volatile sig_atomic_t. It is not reset, so a process can
// run one watch.
volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

// An object's counters at the last reading, kept under its key; a rate is the growth since then
// divided by the time between.
struct Sample {
    uint64_t bytes = 0;
    uint64_t drops = 0;
};

// One device as every form of the report shows it: its state, and why when
// it is not plainly shaped.
struct DeviceStatus {
    std::string dev;
    std::string state;
    std::string why;
    LiveRead read;
};

// "shaped", "shaped (link down)", "not shaped: nothing of the library's is live".
std::string state_line(const DeviceStatus &d)
{
    return d.state + (d.read.link_down ? " (link down)" : "") + (d.why.empty() ? "" : ": " + d.why);
}

void print_device(Out &out, const DeviceStatus &d, const std::map<std::string, Sample> *before,
                  double seconds)
{
    out << "device " << d.dev << ": " << state_line(d) << '\n';
    for (const TreeEntry &e : tree_order(d.read.objects)) {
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
                const auto it = before->find(o.key());
                // Counters that went back belong to an object made afresh.
                if (it != before->end() && o.counters->bytes >= it->second.bytes &&
                    o.counters->drops >= it->second.drops) {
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

// What status tells a script: 0 when every device shown is shaped, 1 when
// one is known not to be, 3 when tc could not say for one and none is known
// unshaped; systemctl is-active answers the same way.
int status_exit_code(const std::vector<DeviceStatus> &devices)
{
    int code = kExitOk;
    for (const DeviceStatus &d : devices) {
        if (d.state == kUnknownState)
            code = code == kExitFailed ? code : kExitCannotTell;
        else if (d.state != "shaped")
            code = kExitFailed;
    }
    return code;
}

Json device_json(const DeviceStatus &d)
{
    Json j = {{"dev", d.dev}, {"state", d.state}, {"why", d.why}, {"link_down", d.read.link_down}};
    if (!d.read.answered()) {
        j["error"] = d.read.error;
        return j;
    }
    j["tree"] = tree_json(d.read.objects);
    if (d.state == kUnknownState)
        j["error"] = d.why;  // the scripts, not tc, leave it unknown
    return j;
}

// What is said of a device whose scripts are not, for now, what the library
// meant: a call killed midway is repaired by the next setup.
std::string hold_reason(const std::string &dev)
{
    const CallHold hold = call_hold(dev);
    if (hold == CallHold::killed)
        return "the last call on " + dev + " did not finish; run setup again";
    if (hold == CallHold::under_way)
        return "a call on " + dev + " is under way; ask again once it ends";
    return "";
}

const char *status_verdict(int exit_code)
{
    if (exit_code == kExitOk)
        return "every device shaped";
    return exit_code == kExitFailed ? "not every device shaped" : "cannot tell";
}

int status(Out &out, Out &err, const StatusOptions &options)
{
    std::vector<std::string> devices = options.devices;
    if (devices.empty())
        devices = script_devices();
    if (devices.empty())
        return report_failure(out, err, options.json, "status",
                              "no device given and no script of the library under /var "
                              "(name one with --dev IF)",
                              kExitCannotTell);
    // What each device's scripts make, read once: they change only with a call.
    std::vector<std::vector<TcObject>> expected;
    // A script not read (planted, or of a call that did not end) leaves the
    // device's intent unknown: its state cannot be told.
    std::vector<std::string> unread;
    for (const std::string &dev : devices) {
        std::vector<ScriptText> scripts;
        unread.emplace_back();
        for (const ScriptFile &f : device_scripts(dev)) {
            scripts.push_back({f.path, f.text, f.dev, f.refused});
            if (!f.refused.empty() && unread.back().empty())
                unread.back() = f.path + ": not read: " + f.refused;
        }
        std::vector<TcObject> objects;
        for (DeviceObjects &d : intent_from_scripts(scripts).devices) {
            if (d.dev == dev)
                objects = std::move(d.objects);
        }
        expected.push_back(std::move(objects));
    }
    // The state of each device: tc that could not answer says nothing of
    // it; tc that finds no such device says it holds no shaping.
    auto read_all = [&] {
        std::vector<DeviceStatus> found;
        for (size_t i = 0; i < devices.size(); ++i) {
            DeviceStatus d{devices[i], kUnknownState, "", read_live(devices[i])};
            const std::string hold = d.read.answered() ? hold_reason(devices[i]) : "";
            if (d.read.cannot_tell()) {
                d.why = d.read.error;
            } else if (d.read.no_device) {
                d.state = "not shaped";
                d.why = d.read.error;
            } else if (!hold.empty()) {
                d.why = hold;
            } else if (!unread[i].empty()) {
                d.why = unread[i];
            } else {
                DeviceState known = device_state(expected[i], d.read.objects);
                d.state = std::move(known.state);
                d.why = std::move(known.why);
            }
            found.push_back(std::move(d));
        }
        return found;
    };

    if (options.watch_seconds == 0) {
        const std::vector<DeviceStatus> states = read_all();
        const int code = status_exit_code(states);
        if (options.json) {
            Json doc = {{"devices", Json::array()}};
            for (const DeviceStatus &d : states)
                doc["devices"].push_back(device_json(d));
            doc["verdict"] = status_verdict(code);
            doc["exit_code"] = code;
            out << dump_json(doc) << '\n';
        } else if (options.quiet) {
            for (const DeviceStatus &d : states)
                out << state_line(d) << '\n';
        } else if (options.dot) {
            std::vector<DeviceObjects> devs;
            for (const DeviceStatus &d : states)
                devs.push_back({d.dev, d.read.objects});
            print_dot(out, "live tc state", devs);
        } else {
            for (const DeviceStatus &d : states)
                print_device(out, d, nullptr, 0);
        }
        out.flush();
        return code;
    }

    // A redraw in the terminal's other screen, left again on Ctrl-C.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A terminal that goes away ends the watch: its hangup, or a write that
    // fails (EIO, EPIPE) since nobody reads any more.
    sigaction(SIGHUP, &sa, nullptr);
    (void)signal(SIGPIPE, SIG_IGN);  // cannot fail for a valid signal
    const bool tty = isatty(STDOUT_FILENO) != 0;
    if (tty)
        out << "\033[?1049h\033[?25l";
    std::map<std::string, std::map<std::string, Sample>> before;
    auto last = std::chrono::steady_clock::now();
    int code = 0;
    bool first = true;
    while (g_stop == 0) {
        const std::vector<DeviceStatus> states = read_all();
        // Ctrl-C reaches tc too: a frame it cut short is no answer, and the
        // watch ends with the last whole frame's.
        if (g_stop != 0 && !first)
            break;
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        if (tty)
            out << "\033[H\033[2J";
        out << "jxqosctl status, every " << options.watch_seconds << " s (Ctrl-C leaves)\n";
        // Ctrl-C, a hangup or a tc that cannot be run ends the watch with
        // the answer of its last frame.
        code = status_exit_code(states);
        for (const DeviceStatus &d : states) {
            print_device(out, d, first ? nullptr : &before[d.dev], seconds);
            std::map<std::string, Sample> &sample = before[d.dev];
            sample.clear();
            for (const TcObject &o : d.read.objects) {
                if (o.counters)
                    sample[o.key()] = {o.counters->bytes, o.counters->drops};
            }
            if (d.read.tc_not_run)
                g_stop = 1;
        }
        out.flush();
        if (!out) {
            code = 1;  // nobody can read it any more
            break;
        }
        first = false;
        for (unsigned t = 0; t < options.watch_seconds * 10 && g_stop == 0; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (tty)
        out << "\033[?25h\033[?1049l";
    out.flush();
    return code;
}

}  // namespace

int run_status(const Invocation &inv)
{
    return status(standard_out(), standard_err(),
                  StatusOptions{inv.devices, inv.json, inv.quiet, inv.dot, inv.watch_seconds});
}

}  // namespace jxqosctl
