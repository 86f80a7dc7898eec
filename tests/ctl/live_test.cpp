// SPDX-License-Identifier: MIT
// jxqosctl status, verify and plan --check against the machine's real tc, on
// veth devices in the test's own network namespace and its private /var:
// the library called through the tool, the kernel then read back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel.h"
#include "support/private_var.h"
#include "tool_run.h"

#ifndef REAL_TC_DIR
#error "the build sets REAL_TC_DIR"
#endif

namespace {

using ctltest::run_jxqosctl;
using ctltest::ToolRun;
using nlohmann::json;

// Moves the test process into its own network namespace before the first test runs, so devices and
// qdiscs made here do not touch the machine's. GoogleTest calls SetUp of a global environment
// once, ahead of the fixtures.
class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { kernel::enter_private_network(REAL_TC_DIR); }
};
// Registered by a namespace-scope initializer, which runs before main starts the tests. GoogleTest
// takes ownership of the object, so nothing here deletes it; the pointer exists just to give the
// call a place.
[[maybe_unused]] ::testing::Environment *const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The platform a call runs on, as the stand-ins read it.
struct Platform {
    // The decimal text hulenv_hwrevision parses; null leaves the variable out, which reads as
    // revision 0.
    const char *revision;
    // An engine name as the jxconf probes compare it, for example "dakota"; null means that no
    // probe answers 1.
    const char *engine;
};

// Runs the tool on the given platform. Both variables are passed on each call, so that settings in
// the environment of the test run do not choose a different tree.
ToolRun tool(const std::vector<std::string> &args, const Platform &platform = {nullptr, nullptr})
{
    return run_jxqosctl(
        args, {{"HULENV_HWREVISION",
                platform.revision ? std::optional<std::string>(platform.revision) : std::nullopt},
               {"JXCONF_QOS_ENGINE",
                platform.engine ? std::optional<std::string>(platform.engine) : std::nullopt}});
}

// Builds count pairs of option and value with ids from 1 up. queues("--wan-queue", 2) gives
// "id=1,prio=1,weight=10,default" and "id=2,prio=2,weight=10", each after its "--wan-queue". The
// first queue is the default one.
std::vector<std::string> queues(const char *option, int count)
{
    std::vector<std::string> out;
    for (int id = 1; id <= count; ++id) {
        out.push_back(option);
        out.push_back("id=" + std::to_string(id) + ",prio=" + std::to_string(id) + ",weight=10" +
                      (id == 1 ? ",default" : ""));
    }
    return out;
}

// Joins two argument lists. The left one is taken by value, so it can be extended and returned
// while the caller's list, often a shared constant, stays unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The token bucket of the dakota table on jxlive0, a tree of stock kinds.
const std::vector<std::string> kTbfSetup = {
    "setup",   "--line-type",   "2",     "--egress-variant",  "1", "--hw-dev",
    "jxlive0", "--egress-rate", "10000", "--egress-overhead", "18"};

// The same setup on another device.
std::vector<std::string> tbf_setup_on(const std::string &dev)
{
    std::vector<std::string> args = kTbfSetup;
    args[6] = dev;
    return args;
}

// A case of a table that needs kinds this kernel lacks is skipped, and said
// so as gtest says it.
bool skipped_for_kinds(const char *name, const std::vector<const char *> &kinds)
{
    std::string missing;
    for (const char *kind : kinds)
        missing += kernel::has_kind(kind) ? "" : std::string(" ") + kind;
    if (!missing.empty())
        std::printf("[ SKIPPED  ] %s: kernel lacks tc kind(s)%s\n", name, missing.c_str());
    return !missing.empty();
}

// Fixture of the tests that shape real devices. The scripts under /var are what verify and status
// without --dev start from, so a script left by an earlier test would add a device to their
// reports.
class Live : public ::testing::Test {
protected:
    void SetUp() override { testsupport::clear_var(); }

    // clang-format off
    static std::vector<std::string> ingress_split(const std::string &dev)
    {
        // Splits ingress between a main and a guest part. Weight 30 of the rate 10000 makes class
        // 2:2 a rate of 3000kbit (10000 * 30 / 100), the number the tests look for. The guest
        // prefixes add one ip and one ipv6 filter and come from the ranges reserved for
        // documentation.
        return std::vector<std::string>{"setup", "--line-type", "2", "--ingress-variant", "3",
                                        "--ingress-dev", dev, "--ingress-rate", "10000",
                                        "--ingress-overhead", "18", "--ingress-queue",
                                        "id=1,prio=0,weight=30,default", "--guest-v4",
                                        "192.0.2.0/24", "--guest-v6", "2001:db8:1::/48"};
    }
    // clang-format on

    // The findings of verify --json on the one device, as "status key".
    static std::vector<std::string> findings(const ToolRun &run)
    {
        // Flattens the report to one string per object, such as "different class 2:2 rate
        // 3000kbit->2000kbit", so a test can compare plain lists. A device without "objects" adds
        // nothing.
        std::vector<std::string> out;
        const json doc = json::parse(run.out, nullptr, false);
        // Parsing without exceptions yields a discarded value. It is turned into an entry holding
        // the tool's whole output, so the failed comparison shows what was printed instead of
        // JSON.
        if (doc.is_discarded())
            return {"<no JSON: " + run.out + run.err + ">"};
        for (const json &dev : doc["devices"]) {
            for (const json &o : dev.value("objects", json::array())) {
                std::string text =
                    o["status"].get<std::string>() + " " + o["key"].get<std::string>();
                // Appended piece by piece: GCC 12 at -O3 takes a chain of operator+
                // for an overlapping copy (-Wrestrict).
                for (const json &f : o.value("fields", json::array())) {
                    text += ' ';
                    text += f["field"].get<std::string>();
                    text += ' ';
                    text += f["expected"].get<std::string>();
                    text += "->";
                    text += f["live"].get<std::string>();
                }
                out.push_back(text);
            }
        }
        return out;
    }

    static std::vector<std::string> differences(const ToolRun &run)
    {
        // Keeps what verify counts against the device. The three statuses left out are the
        // harmless ones; filtering by them, and not by a list of bad ones, means an unknown status
        // or the no-JSON entry still reaches the comparison.
        std::vector<std::string> out;
        for (const std::string &f : findings(run)) {
            if (!f.starts_with("present ") && !f.starts_with("not checkable ") &&
                !f.starts_with("caller's "))
                out.push_back(f);
        }
        return out;
    }
};

// One setup call with the platform that selects its tree. A kernel that lacks one of the kinds
// drops the single case, not the test.
struct SetupCase {
    const char *name;
    Platform platform;
    std::vector<std::string> args;
    std::vector<const char *> kinds;  // the kernel's kinds the tree needs
};

// clang-format off
TEST_F(Live, VerifyMatchesRightAfterEachStockKindSetup)
{
    const std::vector<std::string> tbf = {"--egress-rate", "10000", "--egress-overhead", "18"};
    const SetupCase cases[] = {
        {"token bucket", {nullptr, "dakota"},
         std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "jxlive0"} + tbf, {"tbf"}},
        {"token bucket with prio", {"9101", nullptr},
         std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "jxlive0"} + tbf + queues("--wan-queue", 8), {"tbf", "prio"}},
        {"token bucket with size table", {nullptr, "nss"},
         std::vector<std::string>{"setup", "--line-type", "10", "--egress-variant", "1",
                                  "--egress-dev", "jxlive0"} + tbf + queues("--wan-queue", 1),
         {"tbf", "fq_codel"}},
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (skipped_for_kinds(c.name, c.kinds))
            continue;
        testsupport::clear_var();
        kernel::Veth dev("jxlive0");
        tool(c.args, c.platform);
        const ToolRun verify = tool({"verify"});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("device jxlive0: kernel holds what the scripts made"),
                  std::string::npos)
            << verify.out;
        // The same holds against a plan of the same call.
        if (!ctltest::kToolPlans)
            continue;
        const ToolRun planned = tool(std::vector<std::string>{"verify"} + c.args, c.platform);
        EXPECT_EQ(planned.exit_code, 0) << planned.out << planned.err;
    }
}
// clang-format on

// The ingress split puts the platform's cake under its classes and its
// tafilter on the root: a stock kernel makes neither, so they are missing,
// with why, and there is no match, against the scripts or against a plan.
const std::vector<std::string> kPlatformKindsMissing = {
    "missing qdisc 10:", "missing qdisc 20:", "missing filter 2: tafilter"};

TEST_F(Live, WhatThisKernelCannotMakeIsMissingNeverAMatch)
{
    if (const std::string missing = kernel::missing_kinds({"htb", "u32"}); !missing.empty())
        GTEST_SKIP() << missing;
    if (kernel::has_kind("cake"))
        GTEST_SKIP() << "this kernel has cake";
    kernel::Veth dev("jxlive0");
    tool(ingress_split("jxlive0"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"verify"},
          std::vector<std::string>{"verify"} + ingress_split("jxlive0")}) {
        SCOPED_TRACE(args.size());
        if (ctltest::asks_for_plan(args) && !ctltest::kToolPlans)
            continue;
        const ToolRun text = tool(args);
        EXPECT_EQ(text.exit_code, 1) << text.out;
        EXPECT_NE(text.out.find("  missing: qdisc cake 10: parent 2:2  (/var/tc-jxlive0.setup:5)\n"
                                "      cake is the platform's kind; this machine's tc or kernel "
                                "cannot make it\n"),
                  std::string::npos)
            << text.out;
        EXPECT_TRUE(text.out.ends_with("verify: differences found\n")) << text.out;
        const ToolRun run = tool(args + std::vector<std::string>{"--json"});
        EXPECT_EQ(differences(run), kPlatformKindsMissing);
    }
    const ToolRun status = tool({"status", "--dev", "jxlive0", "--json"});
    EXPECT_EQ(json::parse(status.out, nullptr, false)["devices"][0]["state"], "partial")
        << status.out;
}

// The egress cake of dakota, which a stock tc refuses: the setup fails, the
// root stays the kernel's, and neither verify nor status calls that shaped.
TEST_F(Live, ARefusedSetupIsNoMatchAndNotShaped)
{
    if (kernel::has_kind("cake"))
        GTEST_SKIP() << "this kernel has cake";
    kernel::Veth dev("jxlive0");
    const ToolRun setup =
        tool({"setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "jxlive0",
              "--egress-rate", "10000", "--egress-overhead", "18"},
             {nullptr, "dakota"});
    ASSERT_EQ(setup.exit_code, 1) << setup.out << setup.err;
    const ToolRun verify = tool({"verify"});
    EXPECT_EQ(verify.exit_code, 1) << verify.out;
    EXPECT_NE(verify.out.find("  missing: qdisc cake 10: root"), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find("kernel holds what the scripts made"), std::string::npos)
        << verify.out;
    EXPECT_TRUE(verify.out.ends_with("verify: differences found\n")) << verify.out;
    const ToolRun status = tool({"status"});
    EXPECT_TRUE(
        status.out.starts_with("device jxlive0: not shaped: nothing of the library's is live\n"))
        << status.out;
}

TEST_F(Live, HandMadeChangesAreDifferentMissingAndExtra)
{
    if (const std::string missing = kernel::missing_kinds({"htb", "u32"}); !missing.empty())
        GTEST_SKIP() << missing;
    if (kernel::has_kind("cake"))
        GTEST_SKIP() << "this kernel has cake";
    kernel::Veth dev("jxlive0");
    tool(ingress_split("jxlive0"));
    ASSERT_EQ(differences(tool({"verify", "--json"})), kPlatformKindsMissing);

    // Each edit by hand, and what verify reports after it.
    struct Edit {
        const char *command;
        std::vector<std::string> differences;
    };
    const Edit edits[] = {
        {"tc class change dev jxlive0 classid 2:2 parent 2:1 htb rate 2000kbit overhead 18 ceil "
         "10000kbit burst 3200b",
         {"different class 2:2 rate 3000kbit->2000kbit"}},
        {"tc class del dev jxlive0 classid 2:2", {"missing class 2:2"}},
        {"tc qdisc add dev jxlive0 parent 2:3 handle 30: pfifo limit 10",
         {"missing class 2:2", "extra qdisc 30:"}},
        {"tc class add dev jxlive0 parent 2:1 classid 2:9 htb rate 1000kbit",
         {"missing class 2:2", "extra qdisc 30:", "extra class 2:9"}},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.command);
        ASSERT_EQ(kernel::sh(std::string(e.command) + " 2>&1").code, 0);
        const ToolRun run = tool({"verify", "--json"});
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        std::vector<std::string> expected = e.differences;
        for (const std::string &m : kPlatformKindsMissing) {
            if (std::find(expected.begin(), expected.end(), m) == expected.end())
                expected.push_back(m);
        }
        std::vector<std::string> got = differences(run);
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
    const ToolRun text = tool({"verify"});
    EXPECT_NE(text.out.find("  missing: class htb 2:2 parent 2:1  (/var/tc-jxlive0.setup:3)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  extra: qdisc pfifo 30: parent 2:3\n"), std::string::npos)
        << text.out;
}

// The caller, not the library, redirects the WAN's ingress into the ingress
// shaper's device: status shows where the redirect sends packets, and verify
// names the redirect as the caller's without counting it as a difference.
TEST_F(Live, TheCallersIngressRedirectIsShownAndIsNoDifference)
{
    if (const std::string missing = kernel::missing_kinds({"tbf", "ingress", "u32"});
        !missing.empty())
        GTEST_SKIP() << missing;
    // Two devices: the WAN, which carries the library's tbf, and the target that the redirect
    // sends packets to.
    kernel::Veth wan("jxlive0");
    kernel::Veth shaper("jxlive1");
    tool(std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "jxlive0", "--egress-rate", "10000", "--egress-overhead", "18"},
         {nullptr, "dakota"});
    ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive0 handle ffff: ingress").code, 0);
    // mirred is an action, not a qdisc or filter kind of the list above, so adding the filter is
    // itself the probe: a non-zero exit skips the test.
    if (kernel::sh("tc filter add dev jxlive0 parent ffff: protocol all u32 match u32 0 0 action "
                   "mirred egress redirect dev jxlive1 2>/dev/null")
            .code != 0)
        GTEST_SKIP() << "kernel lacks tc kind(s): mirred";

    const ToolRun status = tool({"status", "--dev", "jxlive0"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    // ffff:fff1 is the fixed parent the kernel gives an ingress qdisc, whatever device it is on.
    EXPECT_NE(status.out.find("  qdisc ingress ffff: parent ffff:fff1\n"), std::string::npos)
        << status.out;
    // The peer may send a packet or two of its own (neighbour discovery)
    // meanwhile: the count is whatever the kernel says.
    EXPECT_TRUE(std::regex_search(
        status.out, std::regex(" action mirred egress redirect dev jxlive1 \\([0-9]+ pkt\\)")))
        << status.out;

    const ToolRun verify = tool({"verify", "--json"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    // All findings are compared, not the differences, since those would hide the two caller's
    // entries. The filter was added without a priority; the kernel then assigns 49152 (0xC000) to
    // the first one.
    EXPECT_EQ(findings(verify),
              (std::vector<std::string>{"present qdisc 2:", "caller's qdisc ffff:",
                                        "caller's filter ffff: pref 49152 all"}));
    // A filter of the caller's that redirects nothing is extra as any other.
    ASSERT_EQ(kernel::sh("tc filter add dev jxlive0 parent ffff: prio 7 protocol ip u32 match ip "
                         "dst 192.0.2.1/32 flowid ffff:1")
                  .code,
              0);
    const ToolRun extra = tool({"verify", "--json"});
    EXPECT_EQ(extra.exit_code, 1);
    // The redirect stays the caller's and is not listed; the filter with priority 7 has no
    // redirect action, so it alone counts and turns the exit code to 1.
    EXPECT_EQ(differences(extra), (std::vector<std::string>{"extra filter ffff: pref 7 ip"}));
}

// An address on the device and a fixed neighbour entry, so that datagrams go
// out of it without ARP.
void give_address(const std::string &dev)
{
    ASSERT_EQ(kernel::sh("ip addr add 198.51.100.1/24 dev " + dev +
                         " && ip neigh add "
                         "198.51.100.2 lladdr 02:00:00:00:00:02 dev " +
                         dev + " nud permanent")
                  .code,
              0);
}

// Sends to the neighbour that give_address fixed, so call that first. Expecting the returned
// number to equal count makes a send that fell short visible here, and not later as a counter that
// grew too little.
void send_datagrams(int count) { EXPECT_EQ(kernel::send_datagrams("198.51.100.2", count), count); }

// Byte counter of the first node of that kind on the first device reported. Output that is no
// JSON, or a tree without the kind, gives 0, so compare it with an earlier value and not with 0.
uint64_t root_bytes(const ToolRun &status, const char *kind)
{
    const json doc = json::parse(status.out, nullptr, false);
    if (doc.is_discarded())
        return 0;
    for (const json &node : doc["devices"][0]["tree"]) {
        if (node["kind"] == kind)
            return node["counters"]["bytes"].get<uint64_t>();
    }
    return 0;
}

TEST_F(Live, StatusCountersGrowWithTrafficAcrossTheVeth)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    tool(std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "jxlive0", "--egress-rate", "10000", "--egress-overhead", "18"},
         {nullptr, "dakota"});
    // Without --dev: the devices with scripts under /var.
    const ToolRun before = tool({"status", "--json"});
    ASSERT_EQ(before.exit_code, 0) << before.err;
    const json doc = json::parse(before.out);
    // Asserted before the indexing below, which relies on there being a device.
    ASSERT_EQ(doc["devices"].size(), 1u);
    EXPECT_EQ(doc["devices"][0]["dev"], "jxlive0");
    const json &tbf = doc["devices"][0]["tree"][0];
    EXPECT_EQ(tbf["kind"], "tbf");
    // The tool reports bits per second: 10000 kbit/s is 10000000. tc's own JSON counts bytes, so
    // the same rate stands there as 1250000.
    EXPECT_EQ(tbf["options"]["rate"], 10000000);

    give_address("jxlive0");
    send_datagrams(20);
    const ToolRun after = tool({"status", "--dev", "jxlive0", "--json"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    // At least 20 * 200 = 4000 bytes more than before. It is a lower bound because the device may
    // carry packets of its own besides the datagrams.
    EXPECT_GE(root_bytes(after, "tbf"), root_bytes(before, "tbf") + 20 * 200);

    const ToolRun text = tool({"status", "--dev", "jxlive0"});
    EXPECT_NE(text.out.find("  qdisc tbf 2: root  rate 10000kbit burst 3200b latency 50ms mpu 64b\n"
                            "    sent "),
              std::string::npos)
        << text.out;
}

// --watch redraws in the terminal's other screen and, on Ctrl-C, gives the
// terminal back as it was: run on a pseudo terminal while datagrams go out.
TEST_F(Live, StatusWatchShowsThroughputAndRestoresTheTerminal)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    if (kernel::sh("command -v script >/dev/null && command -v timeout >/dev/null").code != 0)
        GTEST_SKIP() << "script or timeout (util-linux, coreutils) not found";
    kernel::Veth dev("jxlive0");
    tool(std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "jxlive0", "--egress-rate", "10000", "--egress-overhead", "18"},
         {nullptr, "dakota"});
    // A frame takes as long as reading tc takes here, seconds in a loaded
    // emulator: the watch is given a second frame's time at least twice over.
    const auto began = std::chrono::steady_clock::now();
    tool({"status", "--dev", "jxlive0"});
    const double frame_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string window = std::to_string(2.5 + 3 * frame_s);
    const std::string watch = "script -qec 'timeout -s INT --preserve-status " + window + " " +
                              JXQOSCTL_COMMAND
                              " status --watch 1 --dev jxlive0' /dev/null > /var/watch.out";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(kernel::sh(watch).code);
    give_address("jxlive0");
    int wait_status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &wait_status, WNOHANG)) == 0) {
        send_datagrams(10);
        usleep(100 * 1000);
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);

    const std::string out = kernel::sh("cat /var/watch.out").out;
    EXPECT_TRUE(out.starts_with("\033[?1049h\033[?25l")) << out;
    EXPECT_TRUE(out.ends_with("\033[?25h\033[?1049l")) << out;
    EXPECT_NE(out.find("\033[H\033[2Jjxqosctl status, every 1 s (Ctrl-C leaves)"),
              std::string::npos);
    // A refresh after the first shows the root's throughput since the last one.
    double best = 0;
    for (size_t at = out.find("  | "); at != std::string::npos; at = out.find("  | ", at + 1))
        best = std::max(best, std::strtod(out.c_str() + at + 4, nullptr));
    EXPECT_GT(best, 0.0) << out;
    EXPECT_NE(out.find(" kbit/s, 0.0 drops/s"), std::string::npos) << out;
}

// A qdisc made afresh between two frames starts its counters again: the
// watch shows no rate for it then, never one that wrapped around.
TEST_F(Live, StatusWatchAcrossAQdiscMadeAfreshShowsNoWrappedRate)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    tool(kTbfSetup, {nullptr, "dakota"});
    give_address("jxlive0");
    // A frame takes as long as reading tc takes here, seconds in a loaded
    // emulator: two frames before the qdisc is made afresh, two after.
    const auto began = std::chrono::steady_clock::now();
    tool({"status", "--dev", "jxlive0"});
    const auto frame_us =
        static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count());
    const std::string window = std::to_string(4.0 + 4 * frame_us / 1e6);
    ASSERT_EQ(kernel::sh("timeout -s INT " + window +
                         " " JXQOSCTL_COMMAND
                         " status --watch 1 --dev jxlive0 >/var/watch.out 2>&1 </dev/null &")
                  .code,
              0);
    usleep(300 * 1000 + frame_us);
    send_datagrams(50);  // counted in the second frame
    usleep(1200 * 1000 + frame_us);
    ASSERT_EQ(kernel::sh("tc qdisc del dev jxlive0 root && tc -batch /var/tc-jxlive0.setup").code,
              0);
    usleep(3000 * 1000 + 2 * frame_us);
    const std::string watched = testsupport::file_text("/var/watch.out");
    const std::regex rate("\\| ([0-9.]+) kbit/s");
    int rates = 0;
    for (auto it = std::sregex_iterator(watched.begin(), watched.end(), rate);
         it != std::sregex_iterator(); ++it, ++rates)
        EXPECT_LT(std::stod((*it)[1].str()), 1e6) << watched;
    EXPECT_GE(rates, 1) << watched;
}

// A watch whose terminal goes ends with it: its hangup, or a write that
// fails (EPIPE when the reader is gone, EIO from a hung-up terminal, here
// ENOSPC of /dev/full), instead of running tc for good. SIGPIPE is ignored
// as a daemon's child inherits it, so only the failed write can tell.
TEST_F(Live, StatusWatchEndsWhenItsTerminalGoes)
{
    if (kernel::sh("command -v timeout >/dev/null").code != 0)
        GTEST_SKIP() << "timeout (coreutils) not found";
    const std::string watch = JXQOSCTL_COMMAND " status --watch 1 --dev lo";
    struct Case {
        const char *name;
        std::string run;  // within sh -c, SIGPIPE ignored
        const char *exit_code;
    };
    const Case cases[] = {
        {"the reader leaves", watch + " | head -1 >/dev/null", "0\n"},
        {"writes fail", watch + " >/dev/full", "1\n"},
        // lo holds nothing of the library's: the last frame's answer
        {"hangup", watch + " >/dev/null & pid=\\$!; sleep 1; kill -HUP \\$pid; wait \\$pid", "1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // timeout's 124 would mean the watch went on.
        const kernel::Output run =
            kernel::sh("timeout 20 sh -c \"trap '' PIPE; " + c.run + "\"; echo $?");
        EXPECT_EQ(run.out, c.exit_code);
    }
}

// Every frame of a watch names each device with its state, one that is
// gone too, and Ctrl-C leaves with the answer of the last frame.
TEST_F(Live, StatusWatchNamesEachDeviceAndEndsWithItsAnswer)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    if (kernel::sh("command -v timeout >/dev/null").code != 0)
        GTEST_SKIP() << "timeout (coreutils) not found";
    kernel::Veth dev("jxlive0");
    ASSERT_EQ(tool(kTbfSetup, {nullptr, "dakota"}).exit_code, 0);
    struct Case {
        const char *name;
        const char *devices;
        const char *path;  // the tool's PATH, nullptr to keep it
        const char *line;  // in the last frame
        const char *exit_code;
    };
    const Case cases[] = {
        {"shaped", "--dev jxlive0", nullptr, "device jxlive0: shaped\n", "0"},
        {"a device gone", "--dev jxlive0 --dev jxnone0", nullptr,
         "device jxnone0: not shaped: no such device (tc: Cannot find device \"jxnone0\")\n", "1"},
        // Without tc the watch ends by itself after its first frame.
        {"no tc", "--dev jxlive0", "/usr/bin:/bin",
         "device jxlive0: unknown: cannot run tc (not found on PATH?); install iproute2\n", "3"},
    };
    // A frame takes as long as reading tc takes here, seconds in a loaded
    // emulator: Ctrl-C comes after the second frame began, at the latest.
    const auto began = std::chrono::steady_clock::now();
    tool({"status", "--dev", "jxlive0", "--dev", "jxnone0"});
    const double frame_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string window = std::to_string(2.5 + 3 * frame_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path ? std::string("PATH=") + c.path + " " : "";
        if (c.path && kernel::sh(path + "command -v tc >/dev/null").code == 0) {
            std::printf("[ SKIPPED  ] %s: tc is on %s\n", c.name, c.path);
            continue;
        }
        const kernel::Output run = kernel::sh(path + "timeout -s INT --preserve-status " + window +
                                              " " JXQOSCTL_COMMAND " status --watch 1 " +
                                              c.devices + "; echo \"exit $?\"");
        const size_t last = run.out.rfind("jxqosctl status, every 1 s");
        ASSERT_NE(last, std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.line, last), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with(std::string("exit ") + c.exit_code + "\n")) << run.out;
    }
    // Ctrl-C reaches tc too. Here it lands while the second frame's tc is at
    // work: that frame is no answer, and the watch ends with the first's.
    std::string real_tc = kernel::sh("command -v tc").out;
    real_tc.erase(real_tc.find_last_not_of('\n') + 1);
    mkdir("/var/router-bin", 0755);
    unlink("/var/router-bin/seen");
    std::ofstream("/var/router-bin/tc")
        << "#!/bin/sh\ncase \"$*\" in *'qdisc show'*) [ -e /var/router-bin/seen ] && sleep 120; "
           ": >/var/router-bin/seen ;; esac\nexec " +
               real_tc + " \"$@\"\n";
    chmod("/var/router-bin/tc", 0755);
    const kernel::Output cut = kernel::sh(
        "PATH=/var/router-bin:/usr/bin:/bin timeout -s INT --preserve-status " + window +
        " " JXQOSCTL_COMMAND " status --watch 1 --timeout 300 --dev jxlive0; echo \"exit $?\"");
    const size_t last = cut.out.rfind("jxqosctl status, every 1 s");
    ASSERT_NE(last, std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("device jxlive0: shaped\n", last), std::string::npos) << cut.out;
    EXPECT_TRUE(cut.out.ends_with("exit 0\n")) << cut.out;
}

TEST_F(Live, StatusAndVerifyExplainWhatTheyCannotRead)
{
    struct Case {
        std::vector<std::string> args;
        std::string path;  // PATH for the tool, "" to keep it
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {{"status"},
         "",
         3,
         "jxqosctl: status: no device given and no script of the library under /var (name one "
         "with --dev IF)\n"},
        {{"verify"},
         "",
         1,
         "jxqosctl: verify: no script of the library under /var (a flush removes them; verify "
         "setup ... plans one)\n"},
        {{"status", "--watch", "0"},
         "",
         2,
         "jxqosctl: --watch: '0' is out of range 1..3600 seconds\n"},
        {{"verify", "--line-type", "2"},
         "",
         2,
         "jxqosctl: option --line-type is a call value: use verify setup --line-type ...\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun run =
            c.path.empty() ? tool(c.args) : run_jxqosctl(c.args, {{"PATH", c.path}});
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.err, c.message);
    }
}

// Writes or overwrites a file and sets its exact mode. The chmod is needed because a file made by
// fopen gets a mode reduced by the umask, while the tests depend on modes such as 0600 for a
// secret and 0755 for a script to be run.
void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod(path.c_str(), mode);
}

// Each way verify could once say "match" where the kernel does not hold what
// was meant: every one is no match now, and says why.
TEST_F(Live, NoAllClearWhereTheKernelDoesNotHoldTheIntent)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    struct Case {
        const char *name;
        std::vector<std::string> args;  // after the preparation below
        int exit_code;
        std::string says;  // a line of its output
    };
    const std::vector<std::string> ingress_at_1kbit = {"verify",
                                                       "setup",
                                                       "--line-type",
                                                       "2",
                                                       "--ingress-variant",
                                                       "3",
                                                       "--ingress-dev",
                                                       "jxlive0",
                                                       "--ingress-rate",
                                                       "1",
                                                       "--ingress-queue",
                                                       "id=1,prio=0,weight=30,default"};
    const Case cases[] = {
        {"only an empty change script, a foreign tbf",
         {"verify"},
         1,
         "  extra: qdisc tbf 1: root\n"},
        {"a planned call refused with -22",
         {"verify", "setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "jx#0",
          "--egress-rate", "10000"},
         1,
         "  log: jxqos_setup: sw egress on (jx#0) failed: -22 (invalid value)"},
        {"a planned call that writes nothing",
         {"verify", "setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev", "jxlive0"},
         1,
         "verify: no match: nothing that the scripts make was compared\n"},
        {"a planned call that logs", ingress_at_1kbit, 1,
         "verify: no match: the planned call failed, so it means no tree\n"},
        {"no tc to run", {"verify"}, 3, "verify: cannot tell: tc could not answer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (ctltest::asks_for_plan(c.args) && !ctltest::kToolPlans)
            continue;
        testsupport::clear_var();
        kernel::Veth dev("jxlive0");
        write_file("/var/tc-jxlive0.change", "");
        ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive0 root handle 1: tbf rate 1mbit burst 10k "
                             "latency 50ms")
                      .code,
                  0);
        const ToolRun run = std::string(c.name) == "no tc to run"
                                ? run_jxqosctl(c.args, {{"PATH", "/nonexistent"}})
                                : tool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find("verify: match"), std::string::npos) << run.out;
    }
}

// Only the redirect the caller documents is the caller's: the ingress qdisc
// and a u32 filter on it that redirects to another device. Any other hook,
// filter kind or place of a redirect is extra.
TEST_F(Live, OnlyTheDocumentedRedirectIsTheCallers)
{
    if (const std::string missing = kernel::missing_kinds({"tbf", "ingress", "u32"});
        !missing.empty())
        GTEST_SKIP() << missing;
    const std::string u32 =
        "protocol all u32 match u32 0 0 action mirred egress redirect dev "
        "jxlive1";
    struct Case {
        const char *name;
        std::vector<std::string> commands;
        int exit_code;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"the ingress qdisc and a u32 redirect",
         {"tc qdisc add dev jxlive0 handle ffff: ingress",
          "tc filter add dev jxlive0 parent ffff: " + u32},
         0,
         {"present qdisc 2:", "caller's qdisc ffff:", "caller's filter ffff: pref 49152 all"}},
        {"a bare ingress qdisc",
         {"tc qdisc add dev jxlive0 handle ffff: ingress"},
         1,
         {"present qdisc 2:", "extra qdisc ffff:"}},
        {"a u32 redirect on clsact",
         {"tc qdisc add dev jxlive0 clsact", "tc filter add dev jxlive0 ingress " + u32},
         1,
         {"present qdisc 2:", "extra qdisc ffff:", "extra filter ffff:fff2 pref 49152 all"}},
        {"a u32 filter on ingress that redirects nothing",
         {"tc qdisc add dev jxlive0 handle ffff: ingress",
          "tc filter add dev jxlive0 parent ffff: protocol all u32 match u32 0 0 flowid ffff:1"},
         1,
         {"present qdisc 2:", "extra qdisc ffff:", "extra filter ffff: pref 49152 all"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clear_var();
        kernel::Veth wan("jxlive0");
        kernel::Veth shaper("jxlive1");
        tool(kTbfSetup, {nullptr, "dakota"});
        bool made = true;
        for (const std::string &command : c.commands)
            made = made && kernel::sh(command + " 2>/dev/null").code == 0;
        if (!made) {
            std::printf("[ SKIPPED  ] %s: kernel lacks tc kind(s): mirred or clsact\n", c.name);
            continue;
        }
        const ToolRun run = tool({"verify", "--json"});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_EQ(findings(run), c.findings);
    }
}

// A change rewrites what the setup made, in a process of its own: verify
// holds the kernel against the changed tree, and the old values are gone.
TEST_F(Live, AChangeRewritesWhatTheSetupMade)
{
    struct Case {
        const char *name;
        Platform platform;
        std::vector<std::string> setup;
        std::vector<const char *> kinds;
        const char *undo;  // puts the setup's rate back by hand
    };
    const std::vector<std::string> size_table = {
        "setup",   "--line-type",   "10",    "--egress-variant",  "1", "--egress-dev",
        "jxlive0", "--egress-rate", "10000", "--egress-overhead", "18"};
    const Case cases[] = {
        {"token bucket",
         {nullptr, "dakota"},
         kTbfSetup,
         {"tbf"},
         "tc qdisc change dev jxlive0 root handle 2: tbf latency 50ms burst 3200 mtu 1600 mpu 64 "
         "rate 10000kbit"},
        {"token bucket with size table",
         {nullptr, "nss"},
         size_table + queues("--wan-queue", 1),
         {"tbf", "fq_codel"},
         "tc qdisc change dev jxlive0 root handle 2: stab linklayer ethernet overhead 18 tsize 100 "
         "mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (skipped_for_kinds(c.name, c.kinds))
            continue;
        testsupport::clear_var();
        kernel::Veth dev("jxlive0");
        ASSERT_EQ(tool(c.setup, c.platform).exit_code, 0);
        std::vector<std::string> change = c.setup;
        change[0] = "change";
        change[8] = "5000";  // the egress rate
        const ToolRun changed = tool(change, c.platform);
        ASSERT_EQ(changed.exit_code, 0) << changed.out << changed.err;
        const ToolRun run = tool({"verify", "--json"});
        EXPECT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(differences(run), std::vector<std::string>{});
        ASSERT_EQ(kernel::sh(c.undo).code, 0);
        EXPECT_EQ(differences(tool({"verify", "--json"})),
                  std::vector<std::string>{"different qdisc 2: rate 5000kbit->10000kbit"});
    }
}

// The guest filter script of a process that installed the filters before
// deletes each family's filter and adds it again: it reads as the one
// filter of each family it leaves behind.
TEST_F(Live, GuestFilterDeleteAndAddPairsReadAsWhatTheyLeave)
{
    if (const std::string missing = kernel::missing_kinds({"htb", "u32"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    tool(ingress_split("jxlive0"));
    write_file("/var/tc-jxlive0-guestfilter.setup",
               "filter del dev jxlive0 parent 2:0 prio 1\n"
               "filter add dev jxlive0 parent 2:0 prio 1 protocol ip u32 match ip dst "
               "192.0.2.0/24 flowid 2:3\n"
               "filter del dev jxlive0 parent 2:0 prio 2\n"
               "filter add dev jxlive0 parent 2:0 prio 2 protocol ipv6 u32 match ip6 dst "
               "2001:db8:1::/48 flowid 2:3\n");
    ASSERT_EQ(kernel::sh("tc -batch /var/tc-jxlive0-guestfilter.setup").code, 0);
    std::vector<std::string> filters;
    for (const std::string &f : findings(tool({"verify", "--json"}))) {
        if (f.find(" filter 2: pref") != std::string::npos)
            filters.push_back(f);
    }
    EXPECT_EQ(filters, (std::vector<std::string>{"present filter 2: pref 1 ip",
                                                 "present filter 2: pref 2 ipv6"}));
}

// The library remembers the guest filters it installed within one process
// only: a change that names the guest prefixes again, in a process of its
// own, adds a second identical filter, and verify names it.
TEST_F(Live, AGuestFilterAddedAgainByAnotherProcessIsExtra)
{
    if (const std::string missing = kernel::missing_kinds({"htb", "u32"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    tool(ingress_split("jxlive0"));
    std::vector<std::string> change = ingress_split("jxlive0");
    // The same arguments with the first word exchanged, so the second process names the same guest
    // prefixes as the first.
    change[0] = "change";
    tool(change);
    std::vector<std::string> extra;
    // On a stock kernel the split also reports cake and tafilter as missing; keeping the extra
    // entries alone makes the test independent of that.
    for (const std::string &f : differences(tool({"verify", "--json"}))) {
        if (f.starts_with("extra "))
            extra.push_back(f);
    }
    // One duplicate for each prefix: the IPv4 filter at priority 1 and the IPv6 filter at priority
    // 2.
    EXPECT_EQ(extra, (std::vector<std::string>{"extra filter 2: pref 1 ip",
                                               "extra filter 2: pref 2 ipv6"}));
}

// The size table's tbf with a negative overhead, as a script of the
// library's that tc ran: it verifies clean, and each value changed or
// dropped by hand is named with what it was meant to be.
TEST_F(Live, EachValueChangedOrDroppedByHandIsNamed)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string tbf = "tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit";
    const std::string stab = "stab linklayer ethernet overhead -4 tsize 100 mtu 1600 mpu 64 ";
    struct Edit {
        const char *name;
        std::string command;  // "" for none
        std::vector<std::string> differences;
    };
    const Edit edits[] = {
        {"none", "", {}},
        {"burst",
         "tc qdisc change dev jxlive0 root handle 2: " + stab +
             "tbf latency 50ms burst 9600 mtu 1600 mpu 64 rate 10000kbit",
         {"different qdisc 2: burst 4800->9600"}},
        {"overhead",
         "tc qdisc change dev jxlive0 root handle 2: stab linklayer ethernet overhead "
         "18 tsize 100 mtu 1600 mpu 64 " +
             tbf,
         {"different qdisc 2: stab_overhead -4->18"}},
        {"rate 0.9 % off",
         "tc qdisc change dev jxlive0 root handle 2: " + stab +
             "tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10090kbit",
         {"different qdisc 2: rate 10000kbit->10090kbit"}},
        {"burst beyond what tc rounds",  // 3.88 ms at the rate: tc keeps it exactly
         "tc qdisc change dev jxlive0 root handle 2: " + stab +
             "tbf latency 50ms burst 4850 mtu 1600 mpu 64 rate 10000kbit",
         {"different qdisc 2: burst 4800->4850"}},
        {"latency beyond what tc rounds",  // a byte's time at the rate is 0.8 us
         "tc qdisc change dev jxlive0 root handle 2: " + stab +
             "tbf latency 50200us burst 4800 mtu 1600 mpu 64 rate 10000kbit",
         {"different qdisc 2: latency 50000->50200"}},
        {"size table dropped",
         "tc qdisc replace dev jxlive0 root handle 2: " + tbf,
         {"different qdisc 2: stab_overhead -4->(none) stab_mtu 1600->(none) stab_mpu "
          "64->(none) stab_tsize 100->(none) stab_linklayer ethernet->(none)"}},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        testsupport::clear_var();
        kernel::Veth dev("jxlive0");
        write_file("/var/tc-jxlive0.setup",
                   "qdisc add dev jxlive0 handle 2:0 parent ffff:ffff " + stab + tbf + "\n");
        ASSERT_EQ(kernel::sh("tc -batch /var/tc-jxlive0.setup").code, 0);
        if (!e.command.empty()) {
            ASSERT_EQ(kernel::sh(e.command).code, 0) << e.command;
        }
        const ToolRun run = tool({"verify", "--json"});
        EXPECT_EQ(run.exit_code, e.differences.empty() ? 0 : 1) << run.out;
        EXPECT_EQ(differences(run), e.differences) << run.out;
        const ToolRun text = tool({"verify"});
        EXPECT_NE(text.out.find(e.differences.empty()
                                    ? "device jxlive0: kernel holds what the scripts made\n"
                                    : "device jxlive0: 1 difference\n"),
                  std::string::npos)
            << text.out;
    }
}

// A script file the library would not write through was planted: it is
// named with why, never read, and never taken for what the device should be.
TEST_F(Live, PlantedScriptFilesAreNamedNeverFollowed)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    struct Case {
        const char *name;
        const char *plant;  // shell commands making /var/tc-jxlive0.setup
        std::string why;
    };
    const Case cases[] = {
        {"a symlink to a root-only file", "ln -s /var/secret /var/tc-jxlive0.setup", "a symlink"},
        {"a second name of it", "ln /var/secret /var/tc-jxlive0.setup", "a file of 2 names"},
        {"a mode beyond 0644",
         "cp /var/secret /var/tc-jxlive0.setup && chmod 0666 /var/tc-jxlive0.setup",
         "mode 0666, beyond 0644"},
        {"another user's",
         "cp /var/secret /var/tc-jxlive0.setup && chmod 0644 /var/tc-jxlive0.setup && chown 1:1 /var/tc-jxlive0.setup",
         "owned by uid 1, not this user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clear_var();
        write_file("/var/secret",
                   "qdisc add dev jxlive0 handle 1:0 parent ffff:ffff tbf latency 50ms burst 3200 "
                   "mtu 1600 mpu 64 rate 10000kbit\n",
                   0600);
        ASSERT_EQ(kernel::sh(c.plant).code, 0);
        const ToolRun run = tool({"verify"});
        EXPECT_EQ(run.exit_code, 1) << run.out;
        EXPECT_NE(run.out.find("  error: /var/tc-jxlive0.setup: not read: " + c.why),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("tbf latency"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("verify: no match"), std::string::npos) << run.out;
        const ToolRun status = tool({"status", "-q", "--dev", "jxlive0"});
        EXPECT_EQ(status.exit_code, 3) << status.out << status.err;
        EXPECT_EQ(status.out, "unknown: /var/tc-jxlive0.setup: not read: " + c.why +
                                  " (the library writes no such file)\n")
            << status.err;
    }
}

// The library keeps a device's lock one byte long while a call holds it. A
// call killed midway leaves it so, and may leave a torn script: until the
// next call, the scripts are no intent, whether or not they read whole.
TEST_F(Live, ScriptsOfACallThatDidNotEndAreNoIntent)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    const std::string setup =
        "qdisc add dev jxlive0 handle 1:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu 1600 mpu "
        "64 rate 10000kbit\n";
    struct Case {
        const char *name;
        const char *lock;  // shell commands making /var/tc-jxlive0.lock
        bool held;         // and this test holding it
        int verify_code;
        const char *verify_says;
        const char *state;
        int status_code;
    };
    const Case cases[] = {
        {"a call that ended", ": >/var/tc-jxlive0.lock", false, 0, "verify: match", "shaped", 0},
        {"a call killed midway", "printf x >/var/tc-jxlive0.lock", false, 1,
         "not read: the last call on jxlive0 was killed before it ended",
         "unknown: the last call on jxlive0 did not finish; run setup again", 3},
        {"a call at work", "printf x >/var/tc-jxlive0.lock", true, 1,
         "not read: a call on jxlive0 is under way",
         "unknown: a call on jxlive0 is under way; ask again once it ends", 3},
        {"another user's lock file",
         "printf x >/var/tc-jxlive0.lock && chown 1:1 /var/tc-jxlive0.lock", false, 0,
         "verify: match", "shaped", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clear_var();
        kernel::sh("tc qdisc del dev jxlive0 root 2>/dev/null");
        write_file("/var/tc-jxlive0.setup", setup, 0644);
        ASSERT_EQ(kernel::sh("tc -batch /var/tc-jxlive0.setup").code, 0);
        ASSERT_EQ(kernel::sh(std::string("umask 077 && ") + c.lock).code, 0);
        const int held = c.held ? open("/var/tc-jxlive0.lock", O_RDONLY | O_CLOEXEC) : -1;
        if (c.held) {
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        const ToolRun verify = tool({"verify"});
        EXPECT_EQ(verify.exit_code, c.verify_code) << verify.out;
        EXPECT_NE(verify.out.find(c.verify_says), std::string::npos) << verify.out;
        const ToolRun status = tool({"status", "-q", "--dev", "jxlive0"});
        EXPECT_EQ(status.exit_code, c.status_code) << status.out << status.err;
        EXPECT_EQ(status.out, std::string(c.state) + "\n") << status.err;
        if (held >= 0)
            close(held);
    }
}

// verify --dev holds the devices named and reads their scripts alone: a
// planted script of another device is none of their concern, and a device
// named with no script is said to have none.
TEST_F(Live, VerifyOfADeviceReadsOnlyItsOwnScripts)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth wan("jxlive0");
    kernel::Veth other("jxlive1");
    ASSERT_EQ(tool(kTbfSetup, {nullptr, "dakota"}).exit_code, 0);
    ASSERT_EQ(tool(tbf_setup_on("jxlive1"), {nullptr, "dakota"}).exit_code, 0);
    ASSERT_EQ(kernel::sh("cp /var/tc-jxlive1.setup /var/saved && ln -sf /var/saved "
                         "/var/tc-jxlive1.setup")
                  .code,
              0);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> devices;  // in the report
        const char *says;
    };
    const Case cases[] = {
        {{"verify", "--dev", "jxlive0"}, 0, {"jxlive0"}, "verify: match\n"},
        {{"verify", "--dev", "jxlive0", "--dev", "jxlive9"},
         1,
         {"jxlive0", "jxlive9"},
         "device jxlive9: no script of the library under /var for jxlive9\n"},
        // The planted script is named among the errors, its device not compared.
        {{"verify", "--dev", "jxlive1"},
         1,
         {},
         "  error: /var/tc-jxlive1.setup: not read: a symlink"},
        {{"verify"}, 1, {"jxlive0"}, "  error: /var/tc-jxlive1.setup: not read: a symlink"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun text = tool(c.args);
        EXPECT_EQ(text.exit_code, c.exit_code) << text.out << text.err;
        EXPECT_NE(text.out.find(c.says), std::string::npos) << text.out;
        const ToolRun run = tool(c.args + std::vector<std::string>{"--json"});
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        std::vector<std::string> devices;
        for (const json &d : doc["devices"])
            devices.push_back(d["dev"]);
        EXPECT_EQ(devices, c.devices) << run.out;
        EXPECT_EQ(doc["exit_code"], c.exit_code);
    }
    // A plan that makes two devices, held against one of them.
    if (!ctltest::kToolPlans)
        return;
    const std::vector<std::string> two = {"verify",
                                          "setup",
                                          "--line-type",
                                          "2",
                                          "--egress-variant",
                                          "1",
                                          "--hw-dev",
                                          "jxlive0",
                                          "--egress-rate",
                                          "10000",
                                          "--egress-overhead",
                                          "18",
                                          "--ingress-variant",
                                          "1",
                                          "--ingress-dev",
                                          "jxlive1",
                                          "--ingress-rate",
                                          "10000",
                                          "--ingress-overhead",
                                          "18",
                                          "--json"};
    for (const bool one : {true, false}) {
        SCOPED_TRACE(one ? "--dev jxlive0" : "every device");
        const ToolRun run = tool(one ? two + std::vector<std::string>{"--dev", "jxlive0"} : two,
                                 {nullptr, "dakota"});
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out << run.err;
        std::vector<std::string> devices;
        for (const json &d : doc["devices"])
            devices.push_back(d["dev"]);
        if (one) {
            EXPECT_EQ(devices, std::vector<std::string>{"jxlive0"}) << run.out;
            EXPECT_EQ(run.exit_code, 0) << run.out;
        } else {
            EXPECT_GT(devices.size(), 1u) << run.out;
        }
    }
}

// The report of a call says each queue add's result under its own list.
TEST_F(Live, TheSetupReportFilesEachQueueAddUnderItsList)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    const ToolRun run = tool(
        kTbfSetup + std::vector<std::string>{"--wan-queue", "id=1,prio=1,weight=10,default",
                                             "--wan-queue", "id=3,prio=2,weight=10",
                                             "--ingress-queue", "id=2,prio=0,weight=30,default"},
        {nullptr, "dakota"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("jxqos_wanqueues_add(1, 1, 10, 0, 1) returned 0\n"
                           "jxqos_wanqueues_add(3, 2, 10, 0, 0) returned 0\n"
                           "jxqos_ingqueues_add(2, 0, 30, 0, 1) returned 0\n"),
              std::string::npos)
        << run.out;
}

// status names each device's state first: what an operator asks first.
TEST_F(Live, StatusNamesEachDevicesState)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth shaped("jxlive0");
    kernel::Veth drifted("jxlive1");
    kernel::Veth bare("jxlive2");
    kernel::Veth foreign("jxlive3");
    tool(kTbfSetup, {nullptr, "dakota"});
    tool(tbf_setup_on("jxlive1"), {nullptr, "dakota"});
    ASSERT_EQ(kernel::sh("tc qdisc change dev jxlive1 root handle 2: tbf rate 2mbit burst 3200 "
                         "latency 50ms")
                  .code,
              0);
    ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive3 root handle 1: tbf rate 1mbit burst 10k "
                         "latency 50ms")
                  .code,
              0);
    const std::vector<std::string> args = {"status",  "-j",    "--dev",   "jxlive0", "--dev",
                                           "jxlive1", "--dev", "jxlive2", "--dev",   "jxlive3"};
    const ToolRun run = tool(args);
    ASSERT_EQ(run.exit_code, 1) << run.out << run.err;
    const json doc = json::parse(run.out, nullptr, false);
    std::vector<std::string> states;
    for (const json &d : doc["devices"])
        states.push_back(d["dev"].get<std::string>() + " " + d["state"].get<std::string>());
    EXPECT_EQ(states, (std::vector<std::string>{"jxlive0 shaped", "jxlive1 drifted",
                                                "jxlive2 not shaped", "jxlive3 no scripts"}));
    const ToolRun text = tool({"status", "--dev", "jxlive1"});
    EXPECT_TRUE(text.out.starts_with("device jxlive1: drifted: 1 difference (verify says which)\n"))
        << text.out;
}

// The state words of status -q, each line's why left out.
std::string quiet_states(const std::string &out)
{
    std::string states;
    for (const std::string &line : ctltest::lines_of(out))
        states += line.substr(0, line.find(':')) + "\n";
    return states;
}

// A device of each state, as status should name it.
class States : public Live {
protected:
    void SetUp() override
    {
        Live::SetUp();
        if (const std::string missing = kernel::missing_kinds({"tbf", "ingress", "u32"});
            !missing.empty())
            GTEST_SKIP() << missing;
        for (const char *name :
             {"jxlive0", "jxlive1", "jxlive2", "jxlive3", "jxlive4", "jxlive5", "jxlive6"})
            devs.emplace_back(std::make_unique<kernel::Veth>(name));
        tool(kTbfSetup, {nullptr, "dakota"});
        // Two WAN queues: the prio line's map names bands it lacks, and tc
        // refuses that line alone.
        ASSERT_EQ(
            tool(tbf_setup_on("jxlive1") + queues("--wan-queue", 2), {"9101", nullptr}).exit_code,
            1);
        tool(tbf_setup_on("jxlive5"), {nullptr, "dakota"});
        ASSERT_EQ(kernel::sh("tc qdisc change dev jxlive5 root handle 2: tbf rate 2mbit burst "
                             "4800 latency 50ms")
                      .code,
                  0);
        ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive3 handle ffff: ingress").code, 0);
        if (kernel::sh("tc filter add dev jxlive3 parent ffff: protocol all u32 match u32 0 0 "
                       "action mirred egress redirect dev jxlive2 2>/dev/null")
                .code != 0)
            GTEST_SKIP() << "kernel lacks tc kind(s): mirred";
        ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive4 handle ffff: ingress").code, 0);
        tool(tbf_setup_on("jxlive6"), {nullptr, "dakota"});
        ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive6 handle ffff: ingress").code, 0);
    }

    std::vector<std::unique_ptr<kernel::Veth>> devs;
};

TEST_F(States, EachDeviceIsNamedByWhatIsSo)
{
    struct Case {
        const char *dev;
        const char *state;
    };
    const Case cases[] = {
        {"jxlive0", "shaped"},
        {"jxlive1", "partial"},     // a line tc refused, nothing else differs
        {"jxlive5", "drifted"},     // its rate changed by hand
        {"jxlive6", "drifted"},     // an object beside the tree that no script makes
        {"jxlive2", "not shaped"},  // the kernel's own qdisc alone
        {"jxlive3", "not shaped"},  // the caller's redirect alone
        {"jxlive4", "no scripts"},  // a bare ingress qdisc is no redirect
    };
    std::vector<std::string> args = {"status", "-j"};
    std::string quiet;
    for (const Case &c : cases) {
        args.push_back(c.dev);
        quiet += std::string(c.state) + "\n";
    }
    const ToolRun run = tool(args);
    const json doc = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out << run.err;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(doc["devices"][i]["state"], cases[i].state) << cases[i].dev;
    args[1] = "-q";
    EXPECT_EQ(quiet_states(tool(args).out), quiet);
    const ToolRun text = tool({"status", "dev", "jxlive1"});
    EXPECT_TRUE(text.out.starts_with("device jxlive1: partial: 1 object missing")) << text.out;
}

// The exit code is the answer a script asks for, and the JSON says the same.
TEST_F(States, StatusExitsAsSystemctlIsActive)
{
    struct Case {
        std::vector<std::string> devices;
        const char *path;  // PATH for the tool, nullptr to keep it
        int exit_code;
        std::string quiet;
    };
    const Case cases[] = {
        {{"jxlive0"}, nullptr, 0, "shaped\n"},
        {{"jxlive0", "jxlive1"}, nullptr, 1, "shaped\npartial\n"},
        {{"jxlive3"}, nullptr, 1, "not shaped\n"},
        {{"jxnone0"}, nullptr, 1, "not shaped\n"},  // tc cannot find it
        {{"jxlive0"}, "/nonexistent", 3, "unknown\n"},
        {{}, nullptr, 1, "shaped\npartial\ndrifted\ndrifted\n"},  // the devices with scripts
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devices.empty() ? "scripts" : c.devices.back());
        for (const char *form : {"-q", "-j", "-s"}) {
            SCOPED_TRACE(form);
            const std::vector<std::string> args =
                std::vector<std::string>{"status", form} + c.devices;
            const ToolRun run = c.path ? run_jxqosctl(args, {{"PATH", c.path}}) : tool(args);
            EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
            if (std::string(form) == "-q") {
                EXPECT_EQ(quiet_states(run.out), c.quiet);
            }
            if (std::string(form) == "-j") {
                const json doc = json::parse(run.out, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << run.out;
                EXPECT_EQ(doc["exit_code"], c.exit_code);
                EXPECT_EQ(doc["verdict"], c.exit_code == 0   ? "every device shaped"
                                          : c.exit_code == 1 ? "not every device shaped"
                                                             : "cannot tell");
            }
        }
    }
}

// Under --json a script gets JSON on every path, errors too, and its
// verdict agrees with the exit code.
TEST_F(Live, EveryJsonPathPrintsJsonThatAgreesWithTheExitCode)
{
    if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
        GTEST_SKIP() << missing;
    struct Case {
        const char *name;
        const char *script;  // written as /var/tc-jxlive0.setup first, nullptr for none
        std::vector<std::string> args;
        const char *path;
        int exit_code;
    };
    const std::string tbf =
        "qdisc add dev jxlive0 handle 2:2 parent ffff:ffff tbf latency 50ms "
        "burst 4800 mtu 1600 mpu 64 rate 10000kbit\n";
    const std::string unknown_line = tbf + "qdisc add dev jxlive0 root sfq\n";
    const std::string two_devices = tbf +
                                    "qdisc add dev jxnone0 handle 2:2 parent ffff:ffff "
                                    "tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate "
                                    "10000kbit\n";
    const Case cases[] = {
        {"status, no scripts", nullptr, {"status", "-j"}, nullptr, 3},
        {"verify, no scripts", nullptr, {"verify", "-j"}, nullptr, 1},
        {"verify, no script for the device",
         tbf.c_str(),
         {"verify", "-j", "--dev", "jxlive9"},
         nullptr,
         1},
        {"verify, a match", tbf.c_str(), {"verify", "-j"}, nullptr, 0},
        {"verify, one device", tbf.c_str(), {"verify", "-j", "--dev", "jxlive0"}, nullptr, 0},
        {"verify, no tc", tbf.c_str(), {"verify", "-j"}, "/nonexistent", 3},
        {"verify, a line of no known shape", unknown_line.c_str(), {"verify", "-j"}, nullptr, 1},
        {"verify, a device tc cannot find", two_devices.c_str(), {"verify", "-j"}, nullptr, 1},
        {"verify, nothing compared", "", {"verify", "-j"}, nullptr, 1},
        {"status, no tc", tbf.c_str(), {"status", "-j"}, "/nonexistent", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::clear_var();
        kernel::Veth dev("jxlive0");
        if (c.script != nullptr) {
            write_file("/var/tc-jxlive0.setup", c.script);
            ASSERT_EQ(kernel::sh("tc -batch /var/tc-jxlive0.setup 2>/dev/null; true").code, 0);
        }
        const ToolRun run = c.path ? run_jxqosctl(c.args, {{"PATH", c.path}}) : tool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out << run.err;
        EXPECT_EQ(doc["exit_code"], c.exit_code) << run.out;
        if (doc.contains("match")) {
            EXPECT_EQ(doc["match"], c.exit_code == 0) << run.out;
        }
        EXPECT_EQ(doc.contains("error"), !run.err.empty() && !doc.contains("devices")) << run.out;
    }
}

// clang-format off
// The platform's own kinds are on no stock machine: a router's tc is stood in
// for by one that answers with what such a tc reports, and the scripts are
// the ones the library leaves on the router.
TEST_F(Live, PlatformKindsAreComparedByKindHandleAndParent)
{
    write_file("/var/tc-eth0.setup",
               "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 10000kbit "
               "plimoserv8 raw overhead 18 noatm flows  no-ack-filter tzo-ack-clfy\n");
    write_file("/var/tc-eth0-tafilter.setup", "filter add dev eth0 parent 10:0 tafilter action pass\n");
    // The kernel gives the filter its priority.
    const std::string filters =
        R"([{"protocol":"all","pref":49152,"kind":"tafilter","chain":0},)"
        R"({"protocol":"all","pref":49152,"kind":"tafilter","chain":0,"options":{}}])";
    struct Case {
        const char *name;
        std::string qdiscs;
        int exit_code;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"as the scripts made it",
         R"([{"kind":"cake","handle":"10:","root":true,"options":{"bandwidth":1250000}}])", 0,
         {"present qdisc 10:", "present filter 10: tafilter"}},
        {"under another parent",
         R"([{"kind":"cake","handle":"10:","parent":"1:","options":{}}])", 1,
         {"different qdisc 10: parent root->1:", "present filter 10: tafilter"}},
        {"another kind at its handle",
         R"([{"kind":"fq_codel","handle":"10:","root":true,"options":{}}])", 1,
         {"different qdisc 10: kind cake->fq_codel", "present filter 10: tafilter"}},
    };
    mkdir("/var/router-bin", 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("/var/router-bin/tc",
                   "#!/bin/sh\ncase \"$*\" in\n"
                   "  *'qdisc show dev eth0') echo '" + c.qdiscs + "' ;;\n"
                   "  *'filter show dev eth0 parent 10:') echo '" + filters + "' ;;\n"
                   "  *) echo '[]' ;;\nesac\n",
                   0755);
        const ToolRun run = run_jxqosctl({"verify", "--json"}, {{"PATH", "/var/router-bin"}});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_EQ(findings(run), c.findings);
        const json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        EXPECT_EQ(doc["devices"][0]["objects"][0]["note"],
                  "options not checked: cake is the platform's kind, which a stock tc cannot "
                  "describe");
    }
    // The caller's redirect is a u32 filter on the ingress qdisc; a
    // redirect of another kind there is extra.
    const std::string ingress =
        R"([{"kind":"cake","handle":"10:","root":true,"options":{}},)"
        R"({"kind":"ingress","handle":"ffff:","parent":"ffff:fff1","options":{}}])";
    kernel::Veth shaper("ifb0");  // the redirect's target is there
    for (const char *kind : {"u32", "matchall"}) {
        SCOPED_TRACE(kind);
        const std::string redirect =
            std::string(R"([{"protocol":"all","pref":49152,"kind":")") + kind +
            R"(","chain":0,"options":{"actions":[{"order":1,"kind":"mirred",)"
            R"("mirred_action":"redirect","direction":"egress","to_dev":"ifb0"}]}}])";
        write_file("/var/router-bin/tc",
                   "#!/bin/sh\ncase \"$*\" in\n"
                   "  *'qdisc show dev eth0') echo '" + ingress + "' ;;\n"
                   "  *'filter show dev eth0 parent 10:') echo '" + filters + "' ;;\n"
                   "  *'filter show dev eth0 ingress') echo '" + redirect + "' ;;\n"
                   "  *) echo '[]' ;;\nesac\n",
                   0755);
        const ToolRun run = run_jxqosctl({"verify", "--json"}, {{"PATH", "/var/router-bin"}});
        const bool u32 = std::string(kind) == "u32";
        EXPECT_EQ(run.exit_code, u32 ? 0 : 1) << run.out << run.err;
        EXPECT_EQ(findings(run),
                  (std::vector<std::string>{"present qdisc 10:", "present filter 10: tafilter",
                                            u32 ? "caller's qdisc ffff:" : "extra qdisc ffff:",
                                            u32 ? "caller's filter ffff: pref 49152 all"
                                                : "extra filter ffff: pref 49152 all"}));
    }
    // With no tc to run there is nothing to hold the scripts against.
    const ToolRun no_tc = run_jxqosctl({"verify"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(no_tc.exit_code, 3) << no_tc.out << no_tc.err;
    EXPECT_NE(no_tc.out.find("device eth0: cannot tell: cannot run tc"), std::string::npos)
        << no_tc.out;
}
// clang-format on

// tc's answer is input the tool does not control: every malformed one is
// refused with a message and exit 1 or 3, never an abort, a hang or a flood.
TEST_F(Live, HostileTcAnswersAreRefusedCleanly)
{
    write_file("/var/tc-eth0.setup",
               "qdisc add dev eth0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu "
               "1600 mpu 64 rate 10000kbit\n");
    struct Case {
        const char *name;
        std::string answer;  // shell commands printing tc's answer to every query
        int exit_code;
        std::string says;           // in the tool's output
        std::string timeout = "1";  // --timeout, s
    };
    const std::string tbf = R"({"kind":"tbf","handle":"2:","root":true,"options":)";
    // The flood must reach the output bound before the deadline ends it: as
    // long as the tool here takes to read the bound's worth, ten times over
    // (under emulation, or on a loaded machine, that is many seconds).
    const std::string flood = "head -c 100000000 /dev/zero | tr '\\0' ' '";
    mkdir("/var/router-bin", 0755);
    write_file("/var/router-bin/tc", "#!/bin/sh\nhead -c 17000000 /dev/zero | tr '\\0' ' '\n",
               0755);
    const auto began = std::chrono::steady_clock::now();
    run_jxqosctl({"status", "--timeout", "600"}, {{"PATH", "/var/router-bin:/usr/bin:/bin"}});
    const auto flood_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
    const std::string flood_timeout = std::to_string(1 + flood_ms * 10 / 1000);
    const Case cases[] = {
        {"a kind that is a number", R"(echo '[{"kind":7,"handle":"2:"}]')", 3,
         "tc gave JSON of a shape this tool does not read"},
        {"entries that are numbers", "echo '[1,2,3]'", 3,
         "tc gave JSON of a shape this tool does not read"},
        {"options that are a string", "echo '[" + tbf + "\"x\"}]'", 3,
         "tc reported options of tbf that are not an object"},
        {"a rate of 2^61 bytes/s", "echo '[" + tbf + "{\"rate\":2305843009213693952}}]'", 3,
         "tc reported a rate of 2305843009213693952 bytes/s, out of range"},
        {"an object where a list stands", R"(echo '{"kind":"tbf"}')", 3,
         "tc gave JSON of a shape this tool does not read"},
        {"a root that is text", R"(echo '[{"kind":"tbf","handle":"2:","root":"yes"}]')", 3,
         "tc gave JSON of a shape this tool does not read"},
        {"a handle that is a list", R"(echo '[{"kind":"tbf","handle":[2]}]')", 3,
         "tc gave JSON of a shape this tool does not read"},
        {"counters that are text",
         "case \"$*\" in *qdisc*) echo '[" + tbf +
             "{\"rate\":1250000,\"burst\":3200,\"lat\":50000,\"mpu\":64},\"bytes\":"
             "\"many\",\"drops\":-5}]' ;; *) echo '[]' ;; esac",
         0, "qdisc tbf 2: root"},
        {"filters of another shape",
         "case \"$*\" in *filter*) echo '[{\"pref\":1e30,\"options\":[1]}]' ;; "
         "*qdisc*) echo '[" +
             tbf + "{}}]' ;; *) echo '[]' ;; esac",
         3, "tc reported "},
        {"nesting a million deep", "head -c 1000000 /dev/zero | tr '\\0' '['", 3,
         "tc qdisc show gave no JSON"},
        {"a tc that never answers", "sleep 30", 3,
         "did not answer within 1 s (--timeout); it was ended"},
        {"100 MB of output", flood, 3, "wrote more than 16 MiB; it was ended", flood_timeout},
        {"a flood past the bound, then idle", "head -c 20000000 /dev/zero | tr '\\0' ' '; sleep 30",
         3, "wrote more than 16 MiB; it was ended", flood_timeout},
        {"its output closed, lingering", "exec >&- 2>&-; sleep 30", 3,
         "did not answer within 1 s (--timeout); it was ended"},
    };
    mkdir("/var/router-bin", 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file("/var/router-bin/tc", "#!/bin/sh\n" + c.answer + "\n", 0755);
        for (const char *command : {"verify", "status"}) {
            const ToolRun run = run_jxqosctl({command, "--timeout", c.timeout},
                                             {{"PATH", "/var/router-bin:/usr/bin:/bin"}});
            EXPECT_EQ(run.exit_code, c.exit_code) << command << run.out << run.err;
            EXPECT_NE((run.out + run.err).find(c.says), std::string::npos)
                << command << run.out << run.err;
        }
    }
    // A text class line of a negative rate, as an htb of some tc versions prints.
    write_file("/var/router-bin/tc",
               "#!/bin/sh\ncase \"$*\" in\n  *'class show'*) echo 'class htb 2:1 root rate "
               "-10Mbit ceil 10Mbit burst 1600b cburst 1600b' ;;\n  *) echo '[]' ;;\nesac\n",
               0755);
    const ToolRun negative = run_jxqosctl({"status"}, {{"PATH", "/var/router-bin:/usr/bin:/bin"}});
    EXPECT_EQ(negative.exit_code, 3) << negative.out << negative.err;
    EXPECT_NE(
        negative.out.find("device eth0: unknown: tc reported a rate of -10Mbit, out of range"),
        std::string::npos)
        << negative.out;
}

// The figures status and --watch print, from what each generation of tc
// answered (its counters as text, at the top of the entry, or nested under
// "stats"): a tc that serves those answers, the class counters growing by
// 125000 bytes a call.
TEST_F(Live, EveryGenerationsCountersAndRatesArePrinted)
{
    if (kernel::sh("command -v timeout >/dev/null").code != 0)
        GTEST_SKIP() << "timeout (coreutils) not found";
    struct Case {
        const char *generation;
        const char *bytes;   // class 2:2's bytes as tc prints them, @ for the count
        unsigned first;      // the count in the answer
        const char *counts;  // class 2:2 as status prints it
    };
    const Case cases[] = {
        {"tc-5.10", "Sent @ bytes", 86, "sent 86 bytes 1 pkt, dropped 0"},
        {"tc-6.1", "Sent @ bytes", 86, "sent 86 bytes 1 pkt, dropped 0"},
        {"tc-6.15", "\\\"bytes\\\":@", 176, "sent 176 bytes 2 pkt, dropped 0"},
    };
    mkdir("/var/router-bin", 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.generation);
        const std::string answers = std::string(TC_ANSWERS_DIR) + "/" + c.generation + "/";
        const auto with = [&](const std::string &count) {
            std::string text = c.bytes;
            return text.replace(text.find('@'), 1, count);
        };
        const std::string grow = "s/" + with(std::to_string(c.first)) + "/" +
                                 with("$((" + std::to_string(c.first) + " + n * 125000))") + "/g";
        write_file("/var/router-bin/tc",
                   "#!/bin/sh\n"
                   "case \"$*\" in\n"
                   "*'qdisc show'*) cat " +
                       answers +
                       "qdisc_size_table ;;\n"
                       "*'class show'*) n=$(cat /var/calls 2>/dev/null || echo 0)\n"
                       "    echo $((n + 1)) >/var/calls\n"
                       "    sed \"" +
                       grow + "\" " + answers +
                       "class_ingress_split ;;\n"
                       "*) echo '[]' ;;\n"
                       "esac\n",
                   0755);
        unlink("/var/calls");
        const ToolRun status = run_jxqosctl({"status", "--dev", "jxlive0"},
                                            {{"PATH", "/var/router-bin:/usr/bin:/bin"}});
        EXPECT_NE(status.out.find("class htb 2:2 parent 2:1"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find(c.counts), std::string::npos) << status.out;

        unlink("/var/calls");
        const std::string out =
            kernel::sh(
                "PATH=/var/router-bin:/usr/bin:/bin timeout -s INT --preserve-status 3.5 " JXQOSCTL_COMMAND
                " status --watch 1 --dev jxlive0")
                .out;
        // A frame after the first shows class 2:2 sending some 1000 kbit/s
        // (125000 bytes a frame of 1 s, whatever the frames' real pace).
        double best = 0;
        const std::string line = "class htb 2:2 parent 2:1";
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
            const size_t rate = out.find("  | ", at);
            if (rate != std::string::npos)
                best = std::max(best, std::strtod(out.c_str() + rate + 4, nullptr));
        }
        EXPECT_GT(best, 100.0) << out;
    }
}

// Input of the scripts' and of device names that the library and the kernel
// take: a 20-digit overhead and a name that is not UTF-8 end in a report.
TEST_F(Live, ScriptsAndNamesBeyondTheUsualAreReportedNotAborted)
{
    write_file("/var/tc-eth0.setup",
               "qdisc add dev eth0 handle 2:0 parent ffff:ffff stab overhead 99999999999999999999 "
               "mtu 2047 mpu 0 tsize 512 linklayer ethernet tbf latency 50ms burst 3200 mtu 1600 "
               "mpu 64 rate 10000kbit\n");
    const ToolRun overhead = tool({"verify", "--json"});
    EXPECT_TRUE(overhead.exit_code == 1 || overhead.exit_code == 3) << overhead.out << overhead.err;
    EXPECT_FALSE(json::parse(overhead.out, nullptr, false).is_discarded()) << overhead.out;

    testsupport::clear_var();
    const std::string name = "jx\xe9";
    kernel::Veth dev(name);
    const ToolRun status = tool({"status", "--json", "--dev", name});
    EXPECT_EQ(status.exit_code, 1) << status.out << status.err;  // not shaped
    const json doc = json::parse(status.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << status.out;
    EXPECT_EQ(doc["devices"][0]["dev"], "jx\xef\xbf\xbd");
}

#if JXQOSCTL_PLANS
// A priority profile with fewer than eight WAN queues writes a map that
// names bands the qdisc does not have: tc refuses it on a real kernel.
TEST(PlanCheck, PriomapOutOfBandsIsRejectedWithTcsMessage)
{
    const ToolRun run = run_jxqosctl(
        std::vector<std::string>{"plan", "setup", "--platform", "rev_a", "--line-type", "2",
                                 "--egress-variant", "1", "--hw-dev", "eth0", "--egress-rate",
                                 "10000", "--egress-overhead", "18", "--check"} +
        queues("--wan-queue", 2));
    const auto prio_line = [](const std::string &outcome) {
        return "    2 " + outcome +
               ": qdisc add dev eth0 handle 10:0 parent 2:2 prio bands 2 "
               "priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7\n";
    };
    EXPECT_NE(run.out.find("    1 accepted: qdisc add dev eth0 handle 2:2 parent ffff:ffff tbf"),
              std::string::npos)
        << run.out << run.err;
    if (kernel::has_kind("prio")) {
        EXPECT_NE(
            run.out.find(prio_line("rejected") + "      tc: \"priomap\" element is out of bands\n"),
            std::string::npos)
            << run.out;
        EXPECT_EQ(run.exit_code, 1);
    } else {
        EXPECT_NE(run.out.find(prio_line("not checkable") + "      kernel lacks tc kind prio\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.exit_code, 0);
    }
}

TEST(PlanDot, RendersToSvg)
{
#ifndef DOT_PATH
    GTEST_SKIP() << "Graphviz dot not found at configure time";
#else
    const ToolRun plan =
        run_jxqosctl({"plan", "setup", "--line-type", "2", "--ingress-variant", "3",
                      "--ingress-dev", "ifb0", "--ingress-rate", "10000", "--ingress-queue",
                      "id=1,prio=0,weight=30,default", "--format", "dot"});
    ASSERT_EQ(plan.exit_code, 0) << plan.err;
    EXPECT_NE(plan.out.find("label=\"class htb\\n2:2\\nrate 3000kbit\\nceil 10000kbit\""),
              std::string::npos)
        << plan.out;
    const std::string dot_file = "/var/plan.dot";
    FILE *f = std::fopen(dot_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(plan.out.c_str(), f);
    std::fclose(f);
    const kernel::Output svg = kernel::sh(std::string(DOT_PATH) + " -Tsvg " + dot_file);
    EXPECT_EQ(svg.code, 0);
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
    EXPECT_NE(svg.out.find("rate 3000kbit"), std::string::npos);
#endif
}

#endif

}  // namespace
