// jxqosctl status, verify and plan --check against the machine's real tc, on
// veth devices in the test's own network namespace and its private /var:
// the library called through the tool, the kernel then read back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { kernel::enter_private_network(REAL_TC_DIR); }
};
[[maybe_unused]] ::testing::Environment *const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The platform a call runs on, as the stand-ins read it.
struct Platform {
    const char *revision;
    const char *engine;
};

ToolRun tool(const std::vector<std::string> &args, const Platform &platform = {nullptr, nullptr})
{
    return run_jxqosctl(
        args, {{"HULENV_HWREVISION",
                platform.revision ? std::optional<std::string>(platform.revision) : std::nullopt},
               {"JXCONF_QOS_ENGINE",
                platform.engine ? std::optional<std::string>(platform.engine) : std::nullopt}});
}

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

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Live : public ::testing::Test {
protected:
    void SetUp() override { testsupport::clear_var(); }

    // clang-format off
    static std::vector<std::string> ingress_split(const std::string &dev)
    {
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
        std::vector<std::string> out;
        const json doc = json::parse(run.out, nullptr, false);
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
        std::vector<std::string> out;
        for (const std::string &f : findings(run)) {
            if (!f.starts_with("present ") && !f.starts_with("not checkable ") &&
                !f.starts_with("caller's "))
                out.push_back(f);
        }
        return out;
    }
};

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
        {"ingress split with guest filters", {nullptr, nullptr}, ingress_split("jxlive0"),
         {"htb", "u32"}},
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string missing;
        for (const char *kind : c.kinds)
            missing += kernel::has_kind(kind) ? "" : std::string(" ") + kind;
        if (!missing.empty()) {
            std::printf("[ SKIPPED  ] %s: kernel lacks tc kind(s)%s\n", c.name, missing.c_str());
            continue;
        }
        testsupport::clear_var();
        kernel::Veth dev("jxlive0");
        tool(c.args, c.platform);
        const ToolRun verify = tool({"verify"});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("device jxlive0: kernel holds what the scripts made"),
                  std::string::npos)
            << verify.out;
        // The same holds against a plan of the same call.
        const ToolRun planned = tool(std::vector<std::string>{"verify"} + c.args, c.platform);
        EXPECT_EQ(planned.exit_code, 0) << planned.out << planned.err;
    }
}
// clang-format on

TEST_F(Live, HandMadeChangesAreDifferentMissingAndExtra)
{
    if (const std::string missing = kernel::missing_kinds({"htb", "u32"}); !missing.empty())
        GTEST_SKIP() << missing;
    kernel::Veth dev("jxlive0");
    tool(ingress_split("jxlive0"));
    ASSERT_EQ(tool({"verify"}).exit_code, 0);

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
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.command);
        ASSERT_EQ(kernel::sh(std::string(e.command) + " 2>&1").code, 0);
        const ToolRun run = tool({"verify", "--json"});
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_EQ(differences(run), e.differences);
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
    kernel::Veth wan("jxlive0");
    kernel::Veth shaper("jxlive1");
    tool(std::vector<std::string>{"setup", "--line-type", "2", "--egress-variant", "1", "--hw-dev",
                                  "jxlive0", "--egress-rate", "10000", "--egress-overhead", "18"},
         {nullptr, "dakota"});
    ASSERT_EQ(kernel::sh("tc qdisc add dev jxlive0 handle ffff: ingress").code, 0);
    if (kernel::sh("tc filter add dev jxlive0 parent ffff: protocol all u32 match u32 0 0 action "
                   "mirred egress redirect dev jxlive1 2>/dev/null")
            .code != 0)
        GTEST_SKIP() << "kernel lacks tc kind(s): mirred";

    const ToolRun status = tool({"status", "--dev", "jxlive0"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("  qdisc ingress ffff: parent ffff:fff1\n"), std::string::npos)
        << status.out;
    // The peer may send a packet or two of its own (neighbour discovery)
    // meanwhile: the count is whatever the kernel says.
    EXPECT_TRUE(std::regex_search(
        status.out, std::regex(" action mirred egress redirect dev jxlive1 \\([0-9]+ pkt\\)")))
        << status.out;

    const ToolRun verify = tool({"verify", "--json"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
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

void send_datagrams(int count)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, "198.51.100.2", &to.sin_addr);
    const char payload[200] = {};
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr *>(&to),
                         sizeof to),
                  static_cast<ssize_t>(sizeof payload));
    close(fd);
}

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
    ASSERT_EQ(doc["devices"].size(), 1u);
    EXPECT_EQ(doc["devices"][0]["dev"], "jxlive0");
    const json &tbf = doc["devices"][0]["tree"][0];
    EXPECT_EQ(tbf["kind"], "tbf");
    EXPECT_EQ(tbf["options"]["rate"], 10000000);

    give_address("jxlive0");
    send_datagrams(20);
    const ToolRun after = tool({"status", "--dev", "jxlive0", "--json"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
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
    const std::string watch = "script -qec 'timeout -s INT --preserve-status 3.5 " JXQOSCTL_PATH
                              " status --watch 1 --dev jxlive0' /dev/null > /var/watch.out";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(kernel::sh(watch).code);
    give_address("jxlive0");
    for (int i = 0; i < 30; ++i) {
        send_datagrams(10);
        usleep(100 * 1000);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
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

TEST_F(Live, StatusAndVerifyExplainWhatTheyCannotRead)
{
    struct Case {
        std::vector<std::string> args;
        std::string path;  // PATH for the tool, "" to keep it
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {{"status", "--dev", "jxnone0"},
         "",
         1,
         "jxqosctl: status: device jxnone0: tc qdisc show dev jxnone0 failed (exit 1): Cannot find "
         "device \"jxnone0\"\n"},
        {{"status", "--dev", "lo"},
         "/nonexistent",
         1,
         "jxqosctl: status: cannot run tc (not found on PATH?)\n"},
        {{"status"},
         "",
         1,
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

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod(path.c_str(), mode);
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
    // With no tc to run there is nothing to hold the scripts against.
    const ToolRun no_tc = run_jxqosctl({"verify"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(no_tc.exit_code, 3) << no_tc.out << no_tc.err;
    EXPECT_NE(no_tc.out.find("device eth0: cannot read: cannot run tc"), std::string::npos)
        << no_tc.out;
}
// clang-format on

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
        EXPECT_NE(run.out.find(prio_line("rejected") + "      tc: Error: Priomap element"),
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

}  // namespace
