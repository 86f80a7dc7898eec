// SPDX-License-Identifier: MIT
// One fixed sweep of calls through the exports, against the fake platform:
// every platform table, line type and variant pair, boundary rates and
// overheads, several queue lists and guest prefixes. Everything the calls
// give back or leave behind (results, log records, command lines, script
// texts) is printed as text and compared with one reference file, the same
// for every target: a byte-order, word-size or signedness fault on any CPU
// shows as a difference.
//
// JXQOS_SWEEP_WRITE=<file> writes the sweep to the file instead (the target
// sweep_reference regenerates the committed reference that way).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "jxqos/jxqos.h"
#include "jxqos_revisions.h"
#include "support/private_var.h"

namespace {

using jxqos::kRevisionsC;

struct Platform {
    const char *name;
    int revision;
    int engine;  // a fake::Engine, or -1 for none
};

const Platform kPlatforms[] = {
    {"generic", 0, -1},          {"airoha", 0, fake::airoha},   {"brcm", 0, fake::brcm},
    {"dakota", 0, fake::dakota}, {"grx", 0, fake::grx},         {"isisc", 0, fake::isisc},
    {"nss", 0, fake::nss},       {"ppe", 0, fake::ppe},         {"rev_a", JXQOS_REV_A, -1},
    {"rev_b", JXQOS_REV_B, -1},  {"rev_c", kRevisionsC[0], -1},
};

struct Queue {
    uint32_t id, prio, weight;
    uint8_t aqm, is_default;
};

struct QueueSet {
    const char *name;
    std::vector<Queue> wan;
    std::vector<Queue> ingress;
};

// Eight WAN queues (what the priority profiles expect), with and without AQM,
// the default among them; four ingress queues.
const QueueSet kStandardQueues{
    "eight",
    {{1, 0, 30, 1, 0},
     {2, 1, 20, 0, 0},
     {3, 2, 15, 1, 1},
     {4, 3, 10, 0, 0},
     {5, 4, 10, 1, 0},
     {6, 5, 7, 0, 0},
     {7, 6, 5, 1, 0},
     {8, 7, 3, 0, 0}},
    {{1, 0, 60, 1, 0}, {2, 1, 25, 0, 1}, {3, 2, 10, 1, 0}, {4, 3, 5, 0, 0}},
};

const QueueSet kQueueSets[] = {
    {"none", {}, {}},
    {"one-not-default", {{1, 1, 80, 0, 0}}, {{1, 1, 80, 0, 0}}},
    {"extremes",
     {{4294967295u, 4294967295u, 4294967295u, 255, 1}, {0, 0, 0, 0, 0}, {65535, 65536, 100, 1, 0}},
     {{4294967295u, 0, 4294967295u, 255, 1}, {65536, 65535, 1, 1, 0}}},
    {"nine", kStandardQueues.wan, kStandardQueues.ingress},
};

struct Guest {
    const char *name;
    const char *v4;
    const char *v6;
};

const Guest kStandardGuest{"both", "192.168.2.0/24", "2001:db8:1::/48"};
const Guest kGuests[] = {
    {"none", nullptr, nullptr},
    {"v4", "10.20.0.0/16", nullptr},
    {"v6", nullptr, "fd00:20::/64"},
    {"both-wide", "0.0.0.0/0", "::/0"},
    // Forms the library takes (a dotted netmask, bare addresses) and ones it
    // drops, which leave their family absent.
    {"netmask-bare", "10.0.0.0/255.255.255.0", "fd00::1"},
    {"out-of-range", "10.0.0.0/33", "fd00::/129"},
    {"not-addresses", "10.0.0/24 ", "2001:db8::/48;x"},
};

struct Rates {
    uint32_t egress_rate;
    int32_t egress_overhead;
    uint32_t ingress_rate;
    int32_t ingress_overhead;
};

const Rates kSetupRates{10000, 18, 50000, 18};
const Rates kChangeRates{20000, -4, 100000, 0};
const Rates kBoundaryRates[] = {
    {0, 0, 1, -1},
    {4294967295u, 2147483647, 4294967295u, -2147483647 - 1},
    {4000000, -1, 2147483648u, 1},
};

class Sweep {
public:
    std::string text() const { return out_.str(); }

    void run()
    {
        for (const Platform &platform : kPlatforms) {
            platform_ = &platform;
            out_ << "#### platform " << platform.name << "\n";
            major();
            every_combination();
            boundary_rates();
            queue_lists();
            guest_prefixes();
            refused_values();
        }
    }

private:
    // Every line type and variant pair: setup, change and flush with the
    // standard queues and both guest prefixes.
    void every_combination()
    {
        section("every line type and variant");
        set_queues(kStandardQueues);
        set_guest(kStandardGuest);
        for (uint32_t line = 0; line < 12; ++line) {
            for (uint32_t ev = 0; ev < 4; ++ev) {
                for (uint32_t iv = 0; iv < 4; ++iv) {
                    call("setup", line, ev, iv, "eth0", "hw0", "ifb0", &kSetupRates);
                    call("change", line, ev, iv, "eth0", "hw0", "ifb0", &kChangeRates);
                    call("flush", line, ev, iv, "eth0", "hw0", "ifb0", nullptr);
                }
            }
        }
    }

    // Rates and overheads at the edges of their types, on both sides.
    void boundary_rates()
    {
        section("boundary rates");
        set_queues(kStandardQueues);
        set_guest(kStandardGuest);
        for (const Rates &rates : kBoundaryRates) {
            for (uint32_t line = 0; line < 12; ++line) {
                for (uint32_t v = 0; v < 4; ++v) {
                    call("setup", line, v, v, "eth0", "hw0", "ifb0", &rates);
                    call("change", line, v, v, "eth0", "hw0", "ifb0", &rates);
                }
            }
        }
        flush_all();
    }

    void queue_lists()
    {
        section("queue lists");
        set_guest(kStandardGuest);
        for (const QueueSet &queues : kQueueSets) {
            set_queues(queues);
            if (std::string(queues.name) == "nine")
                add_queue("wan", jxqos_wanqueues_add, {9, 8, 1, 1, 0});
            for (uint32_t line = 0; line < 12; ++line) {
                for (uint32_t v = 0; v < 4; ++v)
                    call("setup", line, v, v, "eth0", "hw0", "ifb0", &kSetupRates);
            }
            flush_all();
        }
    }

    // Ingress setups with each pair of prefixes; with the standard pair a
    // second setup before the flush, whose filters replace the first ones.
    void guest_prefixes()
    {
        section("guest prefixes");
        set_queues(kStandardQueues);
        std::vector<const Guest *> guests;
        for (const Guest &guest : kGuests)
            guests.push_back(&guest);
        guests.push_back(&kStandardGuest);
        for (const Guest *guest : guests) {
            set_guest(*guest);
            for (uint32_t line = 0; line < 12; ++line) {
                for (uint32_t iv = 0; iv < 4; ++iv) {
                    call("setup", line, 0, iv, nullptr, nullptr, "ifb0", &kSetupRates);
                    if (guest == &kStandardGuest)
                        call("setup", line, 0, iv, nullptr, nullptr, "ifb0", &kSetupRates);
                    call("flush", line, 0, iv, nullptr, nullptr, "ifb0", nullptr);
                }
            }
        }
        // tc refuses every script of a setup: its guest filters do not count
        // as installed, so the next setup adds them without deleting first.
        for (uint32_t line = 0; line < 12; ++line) {
            refuse_ = true;
            call("setup", line, 0, 3, nullptr, nullptr, "ifb0", &kSetupRates);
            refuse_ = false;
            call("setup", line, 0, 3, nullptr, nullptr, "ifb0", &kSetupRates);
            call("flush", line, 0, 3, nullptr, nullptr, "ifb0", nullptr);
        }
    }

    void refused_values()
    {
        section("refused values");
        const uint32_t lines[] = {12, 4294967295u};
        for (uint32_t line : lines)
            call("setup", line, 0, 0, "eth0", "hw0", "ifb0", &kSetupRates);
        const uint32_t variants[] = {4, 2147483648u};
        for (uint32_t v : variants) {
            call("setup", 2, v, 0, "eth0", "hw0", "ifb0", &kSetupRates);
            call("change", 2, 0, v, "eth0", "hw0", "ifb0", &kSetupRates);
            call("flush", 2, v, v, "eth0", "hw0", "ifb0", nullptr);
        }
        // Device names the library must refuse, on a combination that writes
        // on all three devices of the platforms that have a hardware shaper.
        const char *devices[] = {"", "eth0 root", "a-name-of-16-by", "eth/0", "..", "eth\"0"};
        for (const char *dev : devices) {
            call("setup", 2, 1, 1, dev, dev, dev, &kSetupRates);
            call("flush", 2, 1, 1, dev, dev, dev, nullptr);
        }
    }

    void flush_all()
    {
        for (uint32_t line = 0; line < 12; ++line) {
            for (uint32_t v = 0; v < 4; ++v)
                quiet_flush(line, v);
        }
    }

    // A flush whose record is left out: it only clears what a section left.
    void quiet_flush(uint32_t line, uint32_t v)
    {
        prepare();
        jxqos_flush(line, v, v, "eth0", "hw0", "ifb0");
    }

    void major() { out_ << "tcqueuemajor " << jxqos_tcqueuemajor_get() << "\n"; }

    void section(const char *name) { out_ << "### " << name << "\n"; }

    using AddFn = int (*)(uint32_t, uint32_t, uint32_t, uint8_t, uint8_t);

    void add_queue(const char *list, AddFn add, const Queue &q)
    {
        prepare();
        const int result = add(q.id, q.prio, q.weight, q.aqm, q.is_default);
        out_ << "queue " << list << " " << q.id << " " << q.prio << " " << q.weight << " "
             << unsigned{q.aqm} << " " << unsigned{q.is_default} << " -> " << result << "\n";
        report();
    }

    void set_queues(const QueueSet &queues)
    {
        jxqos_wanqueues_flush();
        jxqos_ingqueues_flush();
        out_ << "queues " << queues.name << "\n";
        for (const Queue &q : queues.wan)
            add_queue("wan", jxqos_wanqueues_add, q);
        for (const Queue &q : queues.ingress)
            add_queue("ingress", jxqos_ingqueues_add, q);
    }

    void set_guest(const Guest &guest)
    {
        prepare();
        jxqos_set_guestnet_info(guest.v4, guest.v6);
        out_ << "guest " << guest.name << " " << (guest.v4 ? guest.v4 : "NULL") << " "
             << (guest.v6 ? guest.v6 : "NULL") << "\n";
        report();
    }

    // The fake platform answers as the platform under test, with nothing
    // recorded yet and exit status 0 for every command (1 while refuse_).
    void prepare()
    {
        fake::reset();
        if (refuse_)
            fake::platform.statuses.assign(64, 1 << 8);
        fake::platform.revision = platform_->revision;
        if (platform_->engine >= 0)
            fake::platform.probe_answers[static_cast<size_t>(platform_->engine)] = 1;
    }

    static const char *dev_text(const char *dev) { return dev ? dev : "NULL"; }

    void call(const char *what, uint32_t line, uint32_t ev, uint32_t iv, const char *egress,
              const char *hw, const char *ingress, const Rates *rates)
    {
        prepare();
        int result = 0;
        const std::string what_text = what;
        if (what_text == "setup")
            result =
                jxqos_setup(line, ev, iv, egress, hw, ingress, rates->egress_rate,
                            rates->egress_overhead, rates->ingress_rate, rates->ingress_overhead);
        else if (what_text == "change")
            result =
                jxqos_change(line, ev, iv, egress, hw, ingress, rates->egress_rate,
                             rates->egress_overhead, rates->ingress_rate, rates->ingress_overhead);
        else
            result = jxqos_flush(line, ev, iv, egress, hw, ingress);
        out_ << what << " " << line << " " << ev << " " << iv << " [" << dev_text(egress) << "] ["
             << dev_text(hw) << "] [" << dev_text(ingress) << "]";
        if (rates != nullptr)
            out_ << " " << rates->egress_rate << " " << rates->egress_overhead << " "
                 << rates->ingress_rate << " " << rates->ingress_overhead;
        out_ << " -> " << result << "\n";
        report();
    }

    // What the last call ran and logged. Source line numbers are left out:
    // they say nothing about a target.
    void report()
    {
        for (const fake::Run &run : fake::platform.runs) {
            out_ << "  run " << run.cmdline << "\n";
            std::istringstream lines(run.script);
            for (std::string line; std::getline(lines, line);)
                out_ << "    " << line << "\n";
        }
        for (const fake::LogRecord &record : fake::platform.log)
            out_ << "  log " << record.level << " " << record.file << " " << record.func << ": "
                 << record.message << "\n";
        testsupport::clear_var();
    }

    const Platform *platform_ = nullptr;
    bool refuse_ = false;
    std::ostringstream out_;
};

std::string read_file(const char *path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(CrossTargetSweep, EqualsTheReference)
{
    jxqos_wanqueues_flush();
    jxqos_ingqueues_flush();
    jxqos_set_guestnet_info(nullptr, nullptr);
    testsupport::clear_var();

    Sweep sweep;
    sweep.run();
    const std::string actual = sweep.text();

    if (const char *target = std::getenv("JXQOS_SWEEP_WRITE")) {
        std::ofstream(target) << actual;
        std::printf("sweep written to %s\n", target);
        return;
    }

    const std::string expected = read_file(SWEEP_REFERENCE);
    ASSERT_FALSE(expected.empty()) << "no reference at " << SWEEP_REFERENCE;
    if (actual == expected)
        return;
    std::ofstream(SWEEP_ACTUAL) << actual;
    const std::vector<std::string> want = split_lines(expected);
    const std::vector<std::string> got = split_lines(actual);
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    // The nearest call or section above the first difference names it.
    size_t context = std::min(at, want.size());
    while (context > 0 && want[context - 1].rfind("  ", 0) == 0)
        --context;
    ADD_FAILURE() << "the sweep differs from " << SWEEP_REFERENCE << " at line " << at + 1
                  << "\n  in: " << (context > 0 ? want[context - 1] : std::string("(start)"))
                  << "\n  expected: " << (at < want.size() ? want[at] : std::string("(end)"))
                  << "\n  got:      " << (at < got.size() ? got[at] : std::string("(end)"))
                  << "\nthe whole sweep is in " << SWEEP_ACTUAL << " (diff it with the reference)";
}

}  // namespace
