// SPDX-License-Identifier: MIT
// libFuzzer harness: random sequences of the nine exports against the fake
// platform. After every call it checks that each command run and each batch
// script written has one of the library's known shapes (so no caller value
// can start a second command or reach a line unchecked), that the queue
// lists match what was added, and that the results are ones the exports
// may return. The sanitizers catch the rest.
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fakes/fake_platform.h"
#include "guest.h"
#include "jxqos/jxqos.h"
#include "jxqos_queue.h"
#include "jxqos_revisions.h"
#include "line_shapes.h"

namespace {

// Turns each fuzz input into a platform choice followed by up to 48 export calls, while two queue
// models record what the library's lists should hold. The check functions compare the library's
// state and the fake platform's records with those models after each call. The first mismatch ends
// here in abort, which libFuzzer reports as a crash together with the input that caused it. The
// private /var must be in place before the first input, and each input starts with reset.
[[noreturn]] void fault(const std::string &what)
{
    std::fprintf(stderr, "jxqos fuzz check failed: %s\n", what.c_str());
    std::abort();
}

void check(bool ok, const std::string &what)
{
    if (!ok)
        fault(what);
}

// Scripts go to /var: a tmpfs in a mount namespace of the fuzzer's own.
bool enter_private_var()
{
    // Root needs just a mount namespace. Another user also needs a user namespace, which grants
    // the right to mount inside it.
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return false;
    } else {
        // Both ids are read before unshare, because inside the new namespace they show as the
        // overflow id until the maps are written.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // The kernel refuses an unprivileged gid_map until setgroups is denied, so this write
        // comes first. Each temporary stream is flushed and closed at the end of its statement,
        // which keeps the writes in order.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Mounts are made private first, so that the tmpfs on /var does not propagate back to the
    // machine's own namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/var", "tmpfs", 0, "size=16m,mode=0755") == 0;
}

void clear_var()
{
    DIR *dir = opendir("/var");
    if (dir == nullptr)
        return;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            unlink((std::string("/var/") + entry->d_name).c_str());
    }
    closedir(dir);
}

struct Queue {
    uint32_t id, prio, weight;
    uint8_t aqm;
};
// Expected content of one library list, in the order of the adds; default_id 0 stands for the
// state after a flush.
struct QueueModel {
    uint32_t default_id = 0;
    std::vector<Queue> entries;
};

// The walk is bounded by the model's length, so a cyclic list cannot hang it: after the last
// expected entry the next pointer has to be null.
void check_list(const jxqos::QueueList &list, const QueueModel &model, const char *name)
{
    check(list.default_id == model.default_id, std::string(name) + ": default id");
    const jxqos::QueueEntry *e = list.head;
    for (const Queue &q : model.entries) {
        check(e != nullptr, std::string(name) + ": entry missing");
        // aqm is compared as true or false, so an added 7 matches a stored 1.
        check(e->id == q.id && e->prio == q.prio && e->weight == q.weight &&
                  (e->aqm != 0) == (q.aqm != 0),
              std::string(name) + ": entry differs from what was added");
        e = e->next;
    }
    check(e == nullptr, std::string(name) + ": more entries than added (or a cycle)");
}

// clang-format off
// Interface names, valid and not, and arbitrary bytes.
std::string device(FuzzedDataProvider &in)
{
    // The two long names sit on either side of Linux's limit of 15 characters for an interface
    // name: one has 15, the next has 16.
    static const char *const kNames[] = {"eth0",     "ppp0",      "wan.100",       "nss0",
                                         "ingress0", "x-tafilter", "a234567890abcde",
                                         "a234567890abcdef", ".",  "..",  "",     "a/b",
                                         "a b",      "a:b",       "a\nqdisc",      "\x7f",
                                         "eth0;x",   "e#0",       "e'0"};
    if (in.ConsumeBool())
        return in.PickValueInArray(kNames);
    return in.ConsumeRandomLengthString(24);
}
// clang-format on

uint32_t line_or_variant(FuzzedDataProvider &in, uint32_t usual)
{
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    // 230 of the 256 picks stay in or just past the usual range: usual 4 gives 0 to 5, and usual
    // 12 gives 0 to 13. The other 26 draw any 32-bit value.
    if (pick < 230)
        return pick % (usual + 2);
    return in.ConsumeIntegral<uint32_t>();
}

uint32_t rate(FuzzedDataProvider &in)
{
    // Half the draws come from this list, since a random 32-bit number would hardly ever hit such
    // small or extreme values.
    static const uint32_t kRates[] = {0,    1,     2,       7,       8,          800,
                                      1600, 10000, 4194303, 4194304, 0xffffffffu};
    return in.ConsumeBool() ? in.PickValueInArray(kRates) : in.ConsumeIntegral<uint32_t>();
}

int32_t overhead(FuzzedDataProvider &in)
{
    // INT32_MIN has no positive counterpart in 32 bits, so it exercises any negation or sign
    // handling.
    static const int32_t kOverheads[] = {0, 18, 44, -1, INT32_MIN, INT32_MAX};
    return in.ConsumeBool() ? in.PickValueInArray(kOverheads) : in.ConsumeIntegral<int32_t>();
}

int wait_status(FuzzedDataProvider &in)
{
    // Encoded as wait statuses: 256 is exit code 1, 512 is exit code 2, 32512 is exit code 127, 9
    // and 15 are deaths by signal, and 0x137f is a stopped child. -1 is what a failed call would
    // give.
    static const int kStatuses[] = {0, 0, 0, 256, 512, 2 << 8, 9, 15, 0x137f, 0xffff, -1, 32512};
    return in.ConsumeBool() ? in.PickValueInArray(kStatuses) : in.ConsumeIntegral<int>();
}

std::string prefix(FuzzedDataProvider &in)
{
    // Besides good prefixes: ones whose only foreign byte is a line feed or a
    // blank, which a check that lets either through would pass to a script.
    static const char *const kPrefixes[] = {
        "192.0.2.0/24",    "2001:db8::/64", "10.0.0.1",         "1.2.3.4\nqdisc del", "::1 x", "",
        "192.0.2.0/24\n1", "10.0.0.0/8 24", "2001:db8::/64\n::"};
    if (in.ConsumeBool())
        return in.PickValueInArray(kPrefixes);
    return in.ConsumeRandomLengthString(80);
}

void check_guest_record()
{
    const jxqos::GuestInfo &g = jxqos::guest_info;
    // memchr is limited to the array's size, so a missing terminator is found without reading past
    // the end as strlen would.
    check(memchr(g.v4_prefix, '\0', sizeof g.v4_prefix) != nullptr, "IPv4 prefix not terminated");
    check(memchr(g.v6_prefix, '\0', sizeof g.v6_prefix) != nullptr, "IPv6 prefix not terminated");
}

// Every command run since `from`, and the script text each batch run read.
void check_runs(size_t from)
{
    const auto &runs = fake::platform.runs;
    for (size_t i = from; i < runs.size(); ++i) {
        const fake::Run &run = runs[i];
        if (const std::string bad = shapes::check_command(run.cmdline); !bad.empty())
            fault(bad);
        static const std::string batch = "tc -batch ";
        if (run.cmdline.rfind(batch, 0) == 0) {
            const std::string path = run.cmdline.substr(batch.size());
            // The text checked is what the fake captured during the run, not the file as it is
            // now, which a later script may have replaced.
            if (const std::string bad = shapes::check_script(path, run.script); !bad.empty())
                fault(bad + "\nscript " + path + ":\n" + run.script);
        }
    }
}

void check_dispatch_result(int result, const char *what)
{
    // Statuses programmed for tc runs must not leak out as other results, so a run ending in 256
    // still has to give one of these three.
    check(result == 0 || result == -2 || result == -14,
          std::string(what) + " returned " + std::to_string(result));
}

// Each model changes in the same switch case as the library call it mirrors; a new call that
// touches a list needs the same pairing.
QueueModel wan_model;
QueueModel ingress_model;
int failed_allocations = 0;  // counted by the fake platform as allocations

void reset()
{
    // The lists are flushed before fake::reset clears the counters. In the other order, three
    // leftover entries would count as three releases against zero allocations and break the
    // balance check.
    jxqos_wanqueues_flush();
    jxqos_ingqueues_flush();
    jxqos::guest_info = jxqos::GuestInfo{};
    wan_model = {};
    ingress_model = {};
    failed_allocations = 0;
    clear_var();
    fake::reset();
}

void add_queue(FuzzedDataProvider &in, bool wan)
{
    // The small range makes duplicate ids common. The model keeps a duplicate as an entry of its
    // own, so the library has to append it rather than replace the earlier one.
    const uint32_t id = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 20)
                                         : in.ConsumeIntegral<uint32_t>();
    const uint32_t prio = in.ConsumeIntegral<uint32_t>();
    const uint32_t weight = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 101)
                                             : in.ConsumeIntegral<uint32_t>();
    const auto aqm = in.ConsumeIntegral<uint8_t>();
    const auto is_default = in.ConsumeIntegral<uint8_t>();
    const bool fail = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    // Aims at the very next allocation: after 7 allocations the index is 7, which is the number
    // the next one gets.
    fake::platform.fail_allocation_at = fail ? fake::platform.allocations : -1;
    const int result = wan ? jxqos_wanqueues_add(id, prio, weight, aqm, is_default)
                           : jxqos_ingqueues_add(id, prio, weight, aqm, is_default);
    fake::platform.fail_allocation_at = -1;
    check(result == (fail ? -12 : 0), "queue add returned " + std::to_string(result));
    QueueModel &model = wan ? wan_model : ingress_model;
    // A failed add must leave both the list and the default id alone, even when is_default was
    // set, so the model is not touched.
    if (fail) {
        ++failed_allocations;
    } else {
        model.entries.push_back({id, prio, weight, aqm});
        if (is_default != 0)
            model.default_id = id;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Runs once before any input. Exiting here keeps the later clear_var and script writes away
    // from the real /var when no namespace can be made.
    if (!enter_private_var()) {
        std::fprintf(stderr,
                     "cannot make a private /var: the fuzzer needs root or user "
                     "namespaces, and never writes the machine's /var\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Many inputs run in one process, so each starts from the same state; otherwise a failure
    // could depend on earlier inputs and not reproduce alone.
    reset();
    FuzzedDataProvider in(data, size);

    // The platform: each revision group and each engine alone, neither (the
    // generic table), or any revision with any set of engines.
    static const int kRevisions[] = {JXQOS_REV_A, JXQOS_REV_B, JXQOS_REV_C};
    constexpr int kRevisionCount = sizeof kRevisions / sizeof kRevisions[0];
    // The range includes both ends. With 3 revisions and 7 engines it is 0 to 11: 0 to 2 pick a
    // revision, 3 to 9 one engine, 10 leaves both unset and 11 draws them freely.
    const int table = in.ConsumeIntegralInRange<int>(0, kRevisionCount + fake::kEngineCount + 1);
    if (table < kRevisionCount) {
        fake::platform.revision = kRevisions[table];
    } else if (table < kRevisionCount + fake::kEngineCount) {
        fake::platform.probe_answers[static_cast<size_t>(table - kRevisionCount)] = 1;
    } else if (table == kRevisionCount + fake::kEngineCount + 1) {
        fake::platform.revision = in.ConsumeIntegral<int>();
        const auto engines = in.ConsumeIntegral<uint8_t>();
        // Bit e answers for engine e: 5 is binary 101 and turns on airoha and dakota.
        for (int e = 0; e < fake::kEngineCount; ++e)
            fake::platform.probe_answers[static_cast<size_t>(e)] = (engines >> e) & 1;
    }

    for (int call = 0; call < 48 && in.remaining_bytes() > 0; ++call) {
        // Marks where this call's runs begin, so that check_runs looks at each run once.
        const size_t runs_before = fake::platform.runs.size();
        // Up to three statuses are queued for this call; once they are used up, further runs
        // return 0.
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
            fake::platform.statuses.push_back(wait_status(in));

        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
            add_queue(in, true);
            break;
        case 1:
            add_queue(in, false);
            break;
        case 2:
            jxqos_wanqueues_flush();
            // Clears default_id as well, so the flush is expected to reset the library's default
            // id to 0.
            wan_model = {};
            break;
        case 3:
            jxqos_ingqueues_flush();
            ingress_model = {};
            break;
        case 4: {
            // Values are drawn into locals first, because C++ does not fix the order in which call
            // arguments are evaluated and the same input could otherwise mean different calls.
            // Both prefixes are drawn even when null is passed, so the flags do not shift the
            // bytes that follow.
            const bool v4_null = in.ConsumeBool();
            const bool v6_null = in.ConsumeBool();
            const std::string v4 = prefix(in);
            const std::string v6 = prefix(in);
            jxqos_set_guestnet_info(v4_null ? nullptr : v4.c_str(), v6_null ? nullptr : v6.c_str());
            break;
        }
        case 5:
        case 6:
        case 7: {
            // The operation is drawn afresh and need not match the case label: label 5 with op 7
            // runs a flush. The three labels just give these calls three chances in nine.
            const int op = in.ConsumeIntegralInRange<int>(5, 7);
            const uint32_t line = line_or_variant(in, 12);
            const uint32_t ev = line_or_variant(in, 4);
            const uint32_t iv = line_or_variant(in, 4);
            const std::string egress = device(in);
            const std::string hw = device(in);
            const std::string ingress = device(in);
            const auto nulls = in.ConsumeIntegral<uint8_t>();
            // Each low bit of nulls replaces one name: 5 makes egress and ingress null and keeps
            // hw. The strings outlive the calls below, so the pointers stay valid.
            const char *e = (nulls & 1) ? nullptr : egress.c_str();
            const char *h = (nulls & 2) ? nullptr : hw.c_str();
            const char *i = (nulls & 4) ? nullptr : ingress.c_str();
            const uint32_t er = rate(in);
            const int32_t eo = overhead(in);
            const uint32_t ir = rate(in);
            const int32_t io = overhead(in);
            if (op == 5)
                check_dispatch_result(jxqos_setup(line, ev, iv, e, h, i, er, eo, ir, io),
                                      "jxqos_setup");
            else if (op == 6)
                check_dispatch_result(jxqos_change(line, ev, iv, e, h, i, er, eo, ir, io),
                                      "jxqos_change");
            else
                check_dispatch_result(jxqos_flush(line, ev, iv, e, h, i), "jxqos_flush");
            break;
        }
        case 8:
            check(jxqos_tcqueuemajor_get() == 16, "jxqos_tcqueuemajor_get");
            break;
        }

        check_runs(runs_before);
        check_list(jxqos::wan_queue_list, wan_model, "WAN queue list");
        check_list(jxqos::ingress_queue_list, ingress_model, "ingress queue list");
        // Live entries have to equal the models' sizes: 5 allocations with 1 failed and 1 released
        // leave 3. A leaked or doubly released entry upsets the sum.
        check(fake::platform.allocations - failed_allocations - fake::platform.releases ==
                  static_cast<int>(wan_model.entries.size() + ingress_model.entries.size()),
              "queue entries allocated and released do not add up");
        check_guest_record();
        // Statuses this call did not use are dropped, so they cannot decide the outcome of a later
        // call.
        fake::platform.statuses.clear();
    }
    return 0;
}
