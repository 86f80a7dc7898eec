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

volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

struct Sample {
    uint64_t bytes = 0;
    uint64_t drops = 0;
};

void print_device(Out &out, const std::string &dev, const LiveRead &read, const std::string &state,
                  const std::map<std::string, Sample> *before, double seconds)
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
int status_exit_code(const std::vector<std::string> &states)
{
    int code = kExitOk;
    for (const std::string &state : states) {
        if (state == kUnknownState)
            code = code == kExitFailed ? code : kExitCannotTell;
        else if (state != "shaped")
            code = kExitFailed;
    }
    return code;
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
    auto read_all = [&] {
        std::vector<LiveRead> reads;
        reads.reserve(devices.size());
        for (const std::string &dev : devices)
            reads.push_back(read_live(dev));
        return reads;
    };
    auto state_of = [&](const std::vector<LiveRead> &reads, size_t i) {
        // tc that did not run or answer says nothing of the device; tc that
        // cannot find it says the device holds no shaping.
        if (reads[i].tc_missing)
            return std::string(kUnknownState);
        if (!reads[i].error.empty())
            return std::string("not shaped");
        if (!unread[i].empty())
            return std::string(kUnknownState);
        return device_state(expected[i], reads[i].objects);
    };
    auto report_errors = [&](const std::vector<LiveRead> &reads) {
        for (size_t i = 0; i < reads.size(); ++i) {
            if (reads[i].tc_missing) {
                err << "jxqosctl: status: " << reads[i].error << '\n';
                return;
            }
            if (!reads[i].error.empty())
                err << "jxqosctl: status: device " << devices[i] << ": " << reads[i].error << '\n';
            else if (!unread[i].empty())
                err << "jxqosctl: status: device " << devices[i] << ": " << unread[i] << '\n';
        }
    };

    if (options.watch_seconds == 0) {
        const std::vector<LiveRead> reads = read_all();
        std::vector<std::string> states;
        for (size_t i = 0; i < reads.size(); ++i)
            states.push_back(state_of(reads, i));
        const int code = status_exit_code(states);
        if (options.json) {
            Json doc = {{"devices", Json::array()}};
            for (size_t i = 0; i < reads.size(); ++i) {
                Json d = {{"dev", devices[i]}, {"state", states[i]}};
                if (!reads[i].error.empty())
                    d["error"] = reads[i].error;
                else
                    d["tree"] = tree_json(reads[i].objects);
                if (reads[i].error.empty() && !unread[i].empty())
                    d["error"] = unread[i];
                doc["devices"].push_back(d);
            }
            doc["verdict"] = status_verdict(code);
            doc["exit_code"] = code;
            out << dump_json(doc) << '\n';
        } else if (options.quiet) {
            for (const std::string &state : states)
                out << state << '\n';
        } else if (options.dot) {
            std::vector<DeviceObjects> devs;
            for (size_t i = 0; i < reads.size(); ++i)
                devs.push_back({devices[i], reads[i].objects});
            print_dot(out, "live tc state", devs);
        } else {
            for (size_t i = 0; i < reads.size(); ++i) {
                if (reads[i].error.empty())
                    print_device(out, devices[i], reads[i], states[i], nullptr, 0);
            }
        }
        out.flush();
        report_errors(reads);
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
        const std::vector<LiveRead> reads = read_all();
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        if (tty)
            out << "\033[H\033[2J";
        out << "jxqosctl status, every " << options.watch_seconds << " s (Ctrl-C leaves)\n";
        for (size_t i = 0; i < reads.size(); ++i) {
            print_device(out, devices[i], reads[i], state_of(reads, i),
                         first ? nullptr : &before[devices[i]], seconds);
            std::map<std::string, Sample> &s = before[devices[i]];
            s.clear();
            for (const TcObject &o : reads[i].objects) {
                if (o.counters)
                    s[o.key()] = {o.counters->bytes, o.counters->drops};
            }
            if (reads[i].tc_missing)
                g_stop = 1, code = 1;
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
