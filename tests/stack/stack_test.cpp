// SPDX-License-Identifier: MIT
// The stack budget: every export of the built libjxqos.so.1, with the real
// stand-ins and a fake tc, runs on a thread whose stack is its budget and
// then an inaccessible guard page, so a call that needs more dies on the
// guard instead of passing unseen. The trees are the largest a caller can
// ask for: 300 WAN and 300 ingress queues and guest prefixes of both
// families, over every platform table, line type and variant.
//
// Each stack is painted before its thread starts, and the lowest byte a call
// changed gives its high-water, measured from the thread function's frame.
// JXQOS_STACK_REPORT=1 prints every export's high-water and the case that
// reached it (the figures of docs/guarantees.md).
#include <alloca.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "jxqos_revisions.h"
#include "support/private_var.h"

namespace {

// What a caller's thread must leave each call, below the frame it calls from
// (docs/guarantees.md, "Stack").
// JXQOS_STACK_MEASURE_BUDGET=<bytes> runs with a larger stack instead, to
// measure a call that no longer fits.
constexpr std::size_t kStatedBudget = 8 * 1024;
const std::size_t kBudget = [] {
    const char *text = std::getenv("JXQOS_STACK_MEASURE_BUDGET");
    return text != nullptr ? std::strtoul(text, nullptr, 10) : kStatedBudget;
}();
constexpr unsigned char kPaint = 0xa5;
constexpr std::size_t kAlign = 64;

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::size_t stack_minimum()
{
#ifdef _SC_THREAD_STACK_MIN
    const long min = sysconf(_SC_THREAD_STACK_MIN);
    if (min > 0)
        return static_cast<std::size_t>(min);
#endif
    return PTHREAD_STACK_MIN;
}

using Call = void (*)(void *arg);

struct Run {
    Call call;
    void *arg;
    const char *name;
    unsigned char *stack_top;  // where the thread function's frame starts
};

// The export on an overflowing thread: the guard page stops it, and this
// handler, on a stack of its own, says which call it was. A fault anywhere
// else is a crash, and said so.
const char *volatile running_call = "";
volatile int report_fd = 2;  // stderr, also while the test sends fd 2 elsewhere
unsigned char *volatile guard_low = nullptr;
unsigned char *volatile guard_high = nullptr;
void on_fault(int, siginfo_t *info, void *)
{
    const char *name = running_call;
    const auto *at = static_cast<unsigned char *>(info->si_addr);
    const bool guard = at >= guard_low && at < guard_high;
    const char *head = guard ? "stack budget exceeded: " : "crash (not on the guard page): ";
    const char *tail = guard ? " ran into the guard page below its stack\n" : "\n";
    const int fd = report_fd;
    if (write(fd, head, std::strlen(head)) < 0 || write(fd, name, std::strlen(name)) < 0 ||
        write(fd, tail, std::strlen(tail)) < 0) {
    }
    _exit(3);
}

void *thread_main(void *p)
{
    Run &run = *static_cast<Run *>(p);
    run.stack_top = static_cast<unsigned char *>(__builtin_frame_address(0));
    // One budget thread runs at a time: one alternate stack serves them.
    static unsigned char alternate[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alternate;
    ss.ss_size = sizeof alternate;
    sigaltstack(&ss, nullptr);
    running_call = run.name;
    run.call(run.arg);
    return nullptr;
}

// A thread's stack in a mapping of its own: the usable part is painted, below
// it everything is inaccessible, the lowest page of that the guard.
class ThreadStack {
public:
    explicit ThreadStack(std::size_t size) : size_(size)
    {
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
    }
    ~ThreadStack()
    {
        if (base_ != nullptr)
            munmap(base_, size_);
    }
    ThreadStack(const ThreadStack &) = delete;
    ThreadStack &operator=(const ThreadStack &) = delete;

    // Runs run.call on a thread whose stack ends at top and whose usable part
    // starts at low (page aligned); returns false when no thread could start.
    bool run_on(Run &run, unsigned char *low, unsigned char *top)
    {
        std::memset(low, kPaint, static_cast<std::size_t>(top - low));
        if (low > base_ && mprotect(base_, static_cast<std::size_t>(low - base_), PROT_NONE) != 0)
            return false;
        guard_low = base_;
        guard_high = low;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_t thread;
        bool started =
            pthread_attr_setstack(&attr, base_, static_cast<std::size_t>(top - base_)) == 0 &&
            pthread_create(&thread, &attr, thread_main, &run) == 0;
        pthread_attr_destroy(&attr);
        if (started)
            pthread_join(thread, nullptr);
        if (low > base_)
            mprotect(base_, static_cast<std::size_t>(low - base_), PROT_READ | PROT_WRITE);
        return started;
    }

    unsigned char *base() const { return base_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    unsigned char *base_;
};

// How far below the top of its stack a thread's function starts: the C
// library keeps the thread's descriptor and TLS there.
std::size_t thread_start_offset()
{
    static const std::size_t offset = [] {
        ThreadStack stack(round_up(stack_minimum() + 64 * 1024, page_size()));
        Run run{[](void *) {}, nullptr, "nothing", nullptr};
        unsigned char *top = stack.base() + stack.size();
        if (stack.base() == nullptr || !stack.run_on(run, stack.base(), top))
            return std::size_t{0};
        return static_cast<std::size_t>(top - run.stack_top);
    }();
    return offset;
}

struct Measure {
    bool ran = false;
    std::size_t usable = 0;      // bytes from the thread function's frame to the guard
    std::size_t high_water = 0;  // the deepest the call reached below that frame
};

// Runs call on a thread with kBudget bytes below its function's frame (at
// most kAlign more), a guard page below them.
Measure on_budget_thread(const char *name, Call call, void *arg = nullptr)
{
    static const bool handled = [] {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_ONSTACK | SA_SIGINFO;
        return sigaction(SIGSEGV, &sa, nullptr) == 0;
    }();
    Measure m;
    if (!handled)
        return m;
    const std::size_t page = page_size();
    const std::size_t offset = thread_start_offset();
    if (offset == 0)
        return m;
    const std::size_t above_low = round_up(kBudget + offset, kAlign);
    const std::size_t below_low = round_up(std::max(stack_minimum(), above_low + page), page);
    ThreadStack stack(below_low + round_up(above_low, page));
    if (stack.base() == nullptr)
        return m;
    unsigned char *low = stack.base() + below_low;
    Run run{call, arg, name, nullptr};
    if (!stack.run_on(run, low, low + above_low))
        return m;
    const unsigned char *touched = low;
    while (touched < run.stack_top && *touched == kPaint)
        ++touched;
    m.ran = true;
    m.usable = static_cast<std::size_t>(run.stack_top - low);
    m.high_water = static_cast<std::size_t>(run.stack_top - touched);
    return m;
}

// The largest trees: 300 queues in each list, guest prefixes of both families.
constexpr uint32_t kQueues = 300;
void fill_queues()
{
    jxqos_wanqueues_flush();
    jxqos_ingqueues_flush();
    for (uint32_t id = 1; id <= kQueues; ++id) {
        jxqos_wanqueues_add(id, id % 8, 1 + id % 100, static_cast<uint8_t>(id % 2), id == 3);
        jxqos_ingqueues_add(id, id % 8, 1 + id % 100, static_cast<uint8_t>(id % 2), id == 3);
    }
    jxqos_set_guestnet_info("192.168.2.0/24", "2001:db8:1::/48");
}

struct Platform {
    const char *name;
    const char *engine;  // JXCONF_QOS_ENGINE, or nullptr
    int revision;        // HULENV_HWREVISION, or 0
};

const Platform kPlatforms[] = {
    {"generic", nullptr, 0},
    {"airoha", "airoha", 0},
    {"brcm", "brcm", 0},
    {"dakota", "dakota", 0},
    {"grx", "grx", 0},
    {"isisc", "isisc", 0},
    {"nss", "nss", 0},
    {"ppe", "ppe", 0},
    {"rev_a", nullptr, JXQOS_REV_A},
    {"rev_b", nullptr, JXQOS_REV_B},
    {"rev_c", nullptr, jxqos::kRevisionsC[0]},
};

void select_platform(const Platform &platform)
{
    if (platform.engine != nullptr)
        setenv("JXCONF_QOS_ENGINE", platform.engine, 1);
    else
        unsetenv("JXCONF_QOS_ENGINE");
    if (platform.revision != 0)
        setenv("HULENV_HWREVISION", std::to_string(platform.revision).c_str(), 1);
    else
        unsetenv("HULENV_HWREVISION");
}

// One shaping call: its line type, variants and devices, and its result.
struct Shaping {
    uint32_t line_type;
    uint32_t variant;  // egress and ingress alike
    int result;
};

void call_setup(void *p)
{
    auto &c = *static_cast<Shaping *>(p);
    c.result = jxqos_setup(c.line_type, c.variant, c.variant, "eth0", "eth1", "ifb0", 100000, 18,
                           50000, 18);
}
void call_change(void *p)
{
    auto &c = *static_cast<Shaping *>(p);
    c.result = jxqos_change(c.line_type, c.variant, c.variant, "eth0", "eth1", "ifb0", 20000, 0,
                            100000, 8);
}
void call_flush(void *p)
{
    auto &c = *static_cast<Shaping *>(p);
    c.result = jxqos_flush(c.line_type, c.variant, c.variant, "eth0", "eth1", "ifb0");
}

struct Deepest {
    std::size_t bytes = 0;
    std::string where;

    void take(const Measure &m, const std::string &what)
    {
        if (m.high_water > bytes) {
            bytes = m.high_water;
            where = what;
        }
    }
};

void report(const char *name, const Deepest &d)
{
    if (std::getenv("JXQOS_STACK_REPORT") != nullptr)
        std::printf("stack high-water %-24s %6zu bytes  (%s)\n", name, d.bytes, d.where.c_str());
}

class StackBudget : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clear_var();
        static const std::string path = std::string(FAKE_TC_DIR) + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        setenv("FAKE_TC_LOG", "/dev/null", 1);
        unsetenv("FAKE_TC_RULES");
        ASSERT_GT(thread_start_offset(), 0u) << "no thread with a stack of its own could start";
    }
    void TearDown() override
    {
        jxqos_wanqueues_flush();
        jxqos_ingqueues_flush();
        jxqos_set_guestnet_info(nullptr, nullptr);
        unsetenv("JXCONF_QOS_ENGINE");
        unsetenv("HULENV_HWREVISION");
    }

    static void expect_ran(const Measure &m, const std::string &what)
    {
        ASSERT_TRUE(m.ran) << what << ": no thread could start";
        EXPECT_GE(m.usable, kBudget) << what;
        EXPECT_LT(m.usable, kBudget + kAlign) << what;
        // Nothing beyond the budget was touched, or the guard would have
        // stopped the call; a high-water at the very end says the paint
        // proves nothing (the call may have written the paint's own byte).
        EXPECT_LT(m.high_water, m.usable) << what;
    }
};

// The guard is where the budget ends: a thread function that needs more
// than the budget dies on it, one that needs less runs, and its high-water
// is what it used.
TEST_F(StackBudget, TheGuardStopsACallThatNeedsMoreAndTheHighWaterIsWhatWasUsed)
{
    static const auto use = [](void *p) {
        const std::size_t bytes = *static_cast<std::size_t *>(p);
        auto *buf = static_cast<volatile unsigned char *>(alloca(bytes));
        for (std::size_t i = 0; i < bytes; i += 64)
            buf[i] = 0;
        buf[0] = 0;
    };
    std::size_t within = kBudget / 2;
    const Measure m = on_budget_thread("half the budget", use, &within);
    expect_ran(m, "half the budget");
    EXPECT_GE(m.high_water, within);
    EXPECT_LT(m.high_water, within + 512);

    EXPECT_EXIT(
        {
            std::size_t beyond = kBudget + page_size();
            on_budget_thread("more than the budget", use, &beyond);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3),
        "stack budget exceeded: more than the budget ran into the guard");
}

TEST_F(StackBudget, QueueListsAndGuestPrefixes)
{
    Deepest add_wan, add_ing, flush_wan, flush_ing, guest, major;
    jxqos_wanqueues_flush();
    jxqos_ingqueues_flush();
    for (uint32_t id = 1; id <= kQueues; ++id) {
        const auto add_w = [](void *p) {
            const uint32_t queue = *static_cast<uint32_t *>(p);
            EXPECT_EQ(jxqos_wanqueues_add(queue, queue % 8, 10, 1, queue == 3), 0);
        };
        const auto add_i = [](void *p) {
            const uint32_t queue = *static_cast<uint32_t *>(p);
            EXPECT_EQ(jxqos_ingqueues_add(queue, queue % 8, 10, 1, queue == 3), 0);
        };
        Measure m = on_budget_thread("jxqos_wanqueues_add", add_w, &id);
        expect_ran(m, "jxqos_wanqueues_add");
        add_wan.take(m, "queue " + std::to_string(id));
        m = on_budget_thread("jxqos_ingqueues_add", add_i, &id);
        expect_ran(m, "jxqos_ingqueues_add");
        add_ing.take(m, "queue " + std::to_string(id));
    }
    // Prefixes in every form the library reads, taken and dropped.
    static const char *kPrefixes[][2] = {
        {"192.168.2.0/24", "2001:db8:1::/48"},
        {"10.0.0.0/255.255.255.0", "fd00::1"},
        {"10.0.0.0/33", "fd00::/129"},
        {"255.255.255.255/32", "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255/128"},
        {nullptr, nullptr},
    };
    for (auto &prefix : kPrefixes) {
        const Measure m = on_budget_thread(
            "jxqos_set_guestnet_info",
            [](void *p) {
                const char *const *pair = static_cast<const char **>(p);
                jxqos_set_guestnet_info(pair[0], pair[1]);
            },
            prefix);
        expect_ran(m, "jxqos_set_guestnet_info");
        guest.take(m, std::string(prefix[0] ? prefix[0] : "none") + " " +
                          (prefix[1] ? prefix[1] : "none"));
    }
    Measure m = on_budget_thread("jxqos_tcqueuemajor_get",
                                 [](void *) { EXPECT_EQ(jxqos_tcqueuemajor_get(), 16); });
    expect_ran(m, "jxqos_tcqueuemajor_get");
    major.take(m, "-");
    m = on_budget_thread("jxqos_wanqueues_flush", [](void *) { jxqos_wanqueues_flush(); });
    expect_ran(m, "jxqos_wanqueues_flush");
    flush_wan.take(m, "300 queues");
    m = on_budget_thread("jxqos_ingqueues_flush", [](void *) { jxqos_ingqueues_flush(); });
    expect_ran(m, "jxqos_ingqueues_flush");
    flush_ing.take(m, "300 queues");

    report("jxqos_wanqueues_add", add_wan);
    report("jxqos_ingqueues_add", add_ing);
    report("jxqos_wanqueues_flush", flush_wan);
    report("jxqos_ingqueues_flush", flush_ing);
    report("jxqos_set_guestnet_info", guest);
    report("jxqos_tcqueuemajor_get", major);
}

// Setup, change and flush of every line type and variant (above the last
// ones too, which are refused) of each platform table, on egress, hardware
// and ingress devices, over the largest trees: with a tc that takes every
// script, with one that refuses them, so that every step also logs, and with
// none at all. One test per platform, so that they run side by side.
class StackBudgetOfPlatform : public StackBudget, public ::testing::WithParamInterface<Platform> {};

TEST_P(StackBudgetOfPlatform, SetupChangeAndFlushOfEveryTree)
{
    const Platform &platform = GetParam();
    struct Step {
        const char *name;
        Call call;
        Deepest deepest;
    } steps[] = {{"jxqos_setup", call_setup, {}},
                 {"jxqos_change", call_change, {}},
                 {"jxqos_flush", call_flush, {}}};
    struct TcAnswer {
        const char *name;
        const char *rules;  // FAKE_TC_RULES
        bool no_tc;         // no tc on PATH: the runner looks for it after the failed start
    };
    const TcAnswer answers[] = {{"tc takes it", nullptr, false},
                                {"tc refuses it", "dev=2", false},
                                {"no tc", nullptr, true}};
    const std::string path = std::getenv("PATH");
    fill_queues();
    select_platform(platform);
    // The failure records go to a file, out of the test's output; stderr
    // stays as unbuffered as a terminal's.
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    const int records = open("/var/records.log", O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(records, 0);
    report_fd = saved_stderr;
    dup2(records, 2);
    close(records);
    for (const TcAnswer &answer : answers) {
        if (answer.rules != nullptr)
            setenv("FAKE_TC_RULES", answer.rules, 1);
        else
            unsetenv("FAKE_TC_RULES");
        setenv("PATH", answer.no_tc ? "/var/no-such-dir:/var" : path.c_str(), 1);
        for (uint32_t line_type = 0; line_type <= 12; ++line_type) {
            for (uint32_t variant = 0; variant <= 4; ++variant) {
                const std::string what = std::string(platform.name) + ", line type " +
                                         std::to_string(line_type) + ", variants " +
                                         std::to_string(variant) + ", " + answer.name;
                for (Step &step : steps) {
                    Shaping call{line_type, variant, 1};
                    const Measure m = on_budget_thread(step.name, step.call, &call);
                    expect_ran(m, std::string(step.name) + ", " + what);
                    EXPECT_EQ(call.result, line_type > 11 ? -2
                                           : variant > 3  ? -14
                                                          : 0)
                        << step.name << ", " << what;
                    step.deepest.take(m, what);
                }
            }
        }
    }
    setenv("PATH", path.c_str(), 1);
    dup2(saved_stderr, 2);
    report_fd = 2;
    close(saved_stderr);
    for (const Step &step : steps)
        report(step.name, step.deepest);
}

INSTANTIATE_TEST_SUITE_P(Platforms, StackBudgetOfPlatform, ::testing::ValuesIn(kPlatforms),
                         [](const ::testing::TestParamInfo<Platform> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
