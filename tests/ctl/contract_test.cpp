// SPDX-License-Identifier: MIT
// What status answers, over every condition it meets at once: what tc does
// (answers, is killed, runs past the timeout, has no -j, prints no JSON, is
// not there), what the scripts under /var are (none, whole, planted, of a
// call that did not finish) and what the kernel holds (the tree, a child
// gone, a value changed, an object beside it, no such device, its link down,
// its redirect's target deleted). Every output form is read, and what must
// hold across them is checked: the same devices and states in each, the exit
// code from the states, JSON's exit_code, and unknown exactly where the tool
// could not tell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <ostream>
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

// What tc does for every query, as the program first on the tool's PATH.
struct TcCondition {
    const char *name;
    const char *program;  // the shell program of /var/router-bin/tc; nullptr: no tc at all
    const char *why;      // what an unknown device's why says; nullptr when tc answers
};
const TcCondition kTcConditions[] = {
    {"answers", "exec " REAL_TC_DIR "/tc \"$@\"", nullptr},
    {"killed", "kill -9 $$", "was killed by signal 9"},
    {"past the timeout",
     "case \"$*\" in *'qdisc show'*) sleep 30 ;; esac; exec " REAL_TC_DIR "/tc \"$@\"",
     "did not answer within 1 s (--timeout); it was ended"},
    {"no -j", "echo 'Option \"-j\" is unknown, try \"tc -help\".' >&2; exit 255",
     "tc has no -j (tc 4.x); install iproute2 >= 4.19"},
    {"garbage", "echo 'qdisc noqueue 0: root refcnt 2'", "gave no JSON"},
    {"missing", nullptr, "cannot run tc (not found on PATH?)"},
};

// gtest names a case by it.
[[maybe_unused]] void PrintTo(const TcCondition &c, std::ostream *os) { *os << c.name; }

enum class Scripts { none, whole, planted, unfinished };
struct ScriptCondition {
    const char *name;
    Scripts scripts;
};
const ScriptCondition kScriptConditions[] = {
    {"none", Scripts::none},
    {"whole", Scripts::whole},
    {"planted", Scripts::planted},
    {"unfinished", Scripts::unfinished},
};

// One device per condition of the kernel, set up by the tool, then changed
// by hand. The states are the ones tc's answer gives with the scripts whole
// and with none.
struct KernelCondition {
    const char *dev;
    const char *name;
    std::vector<std::string> setup;  // the tool's setup, or
    const char *script;              // the setup script run by tc -batch
    std::vector<std::string> change;
    const char *whole;  // the state with its scripts whole
    const char *none;   // the state with no script
};

std::vector<std::string> tbf_setup(const char *dev)
{
    return {"setup", "--line-type",   "2",     "--egress-variant",  "1", "--hw-dev",
            dev,     "--egress-rate", "10000", "--egress-overhead", "18"};
}

// The htb part of the ingress split, as the library writes it (its cake
// leaves are of no stock kernel): a tree with children of stock kinds alone.
constexpr const char *kHtbTree =
    "qdisc add dev jxk1 handle 2:0 parent ffff:ffff htb default 2\n"
    "class add dev jxk1 classid 2:1 parent 2:0 htb rate 10000kbit overhead 18 ceil 10000kbit "
    "burst 3200b\n"
    "class add dev jxk1 classid 2:2 parent 2:1 htb rate 3000kbit overhead 18 ceil 10000kbit "
    "burst 3200b\n"
    "class add dev jxk1 classid 2:3 parent 2:1 htb rate 1kbit overhead 18 ceil 10000kbit "
    "burst 3200b\n";

const std::vector<KernelCondition> &kernel_conditions()
{
    static const std::vector<KernelCondition> conditions = {
        {"jxk0", "matches", tbf_setup("jxk0"), nullptr, {}, "shaped", "no scripts"},
        {"jxk1",
         "child missing",
         {},
         kHtbTree,
         {"tc class del dev jxk1 classid 2:3"},
         "partial",
         "no scripts"},
        {"jxk2",
         "value changed",
         tbf_setup("jxk2"),
         nullptr,
         {"tc qdisc change dev jxk2 root handle 2: tbf rate 2mbit burst 4800 latency 50ms"},
         "drifted",
         "no scripts"},
        {"jxk3",
         "extra object",
         tbf_setup("jxk3"),
         nullptr,
         {"tc qdisc add dev jxk3 handle ffff: ingress"},
         "drifted",
         "no scripts"},
        {"jxk4",
         "device absent",
         tbf_setup("jxk4"),
         nullptr,
         {"ip link del jxk4"},
         "not shaped",
         "not shaped"},
        {"jxk5",
         "link down",
         tbf_setup("jxk5"),
         nullptr,
         {"ip link set jxk5 down"},
         "shaped",
         "no scripts"},
        {"jxk6",
         "redirect target gone",
         tbf_setup("jxk6"),
         nullptr,
         {"ip link add jxk6t type veth peer name jxk6tp",
          "tc qdisc add dev jxk6 handle ffff: ingress",
          "tc filter add dev jxk6 parent ffff: protocol all u32 match u32 0 0 action mirred egress "
          "redirect dev jxk6t",
          "ip link del jxk6t"},
         "drifted",
         "no scripts"},
    };
    return conditions;
}

void write_program(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    chmod(path.c_str(), 0755);
}

// The state status should give, word and why, and whether it is unknown.
struct Expected {
    std::string state;
    std::string why;  // a part of the why
};

Expected expected_state(const TcCondition &tc, Scripts scripts, const KernelCondition &k)
{
    if (tc.why != nullptr)
        return {"unknown", tc.why};
    const bool absent = std::string(k.name) == "device absent";
    if (absent)
        return {"not shaped", "no such device"};
    if (scripts == Scripts::planted)
        return {"unknown", "not read: a symlink"};
    if (scripts == Scripts::unfinished)
        return {"unknown",
                std::string("the last call on ") + k.dev + " did not finish; run setup again"};
    return {scripts == Scripts::none ? k.none : k.whole, ""};
}

// One device's line as each form gives it: "shaped (link down)",
// "unknown: why".
struct Line {
    std::string dev;
    std::string state;  // the line after the device's name
};

std::vector<Line> lines_of_text(const std::string &out)
{
    std::vector<Line> lines;
    for (const std::string &line : ctltest::lines_of(out)) {
        if (!line.starts_with("device "))
            continue;
        const size_t colon = line.find(": ");
        lines.push_back({line.substr(7, colon - 7), line.substr(colon + 2)});
    }
    return lines;
}

std::vector<Line> lines_of_quiet(const std::string &out, const std::vector<std::string> &devs)
{
    std::vector<Line> lines;
    const std::vector<std::string> text = ctltest::lines_of(out);
    for (size_t i = 0; i < text.size(); ++i)
        lines.push_back({i < devs.size() ? devs[i] : "?", text[i]});
    return lines;
}

std::vector<Line> lines_of_json(const json &doc)
{
    std::vector<Line> lines;
    for (const json &d : doc.value("devices", json::array())) {
        std::string line = d.value("state", "?");
        if (d.value("link_down", false))
            line += " (link down)";
        if (!d.value("why", "").empty())
            line += ": " + d.value("why", "");
        lines.push_back({d.value("dev", "?"), line});
    }
    return lines;
}

std::string word_of(const std::string &line)
{
    return line.substr(0, std::min(line.find(':'), line.find(" (link down)")));
}

// The JSON verdict of each exit code.
std::string verdict_of(int exit_code)
{
    const std::pair<int, const char *> verdicts[] = {
        {0, "every device shaped"}, {1, "not every device shaped"}, {3, "cannot tell"}};
    for (const auto &[code, verdict] : verdicts) {
        if (code == exit_code)
            return verdict;
    }
    return "no verdict for exit " + std::to_string(exit_code);
}

int exit_code_of(const std::vector<Line> &lines)
{
    int code = 0;
    for (const Line &l : lines) {
        const std::string word = word_of(l.state);
        if (word == "unknown" && code == 0)
            code = 3;
        else if (word != "unknown" && word != "shaped")
            code = 1;
    }
    return code;
}

class Contract : public ::testing::TestWithParam<TcCondition> {
protected:
    void SetUp() override
    {
        testsupport::clear_var();
        if (const std::string missing = kernel::missing_kinds({"tbf", "htb", "ingress", "u32"});
            !missing.empty())
            GTEST_SKIP() << missing;
        for (const KernelCondition &k : kernel_conditions()) {
            devs_.emplace_back(std::make_unique<kernel::Veth>(k.dev));
            if (k.script != nullptr) {
                const std::string path = std::string("/var/tc-") + k.dev + ".setup";
                write_program(path, k.script);
                chmod(path.c_str(), 0644);
                ASSERT_EQ(kernel::sh("tc -batch " + path).code, 0) << k.name;
            } else {
                const ToolRun setup = run_jxqosctl(k.setup, {{"HULENV_HWREVISION", std::nullopt},
                                                             {"JXCONF_QOS_ENGINE", "dakota"}});
                ASSERT_EQ(setup.exit_code, 0) << k.name << setup.out << setup.err;
            }
            for (const std::string &command : k.change) {
                if (kernel::sh(command + " 2>/dev/null").code != 0)
                    GTEST_SKIP() << k.name << ": " << command << " failed (kernel lacks mirred?)";
            }
            names_.push_back(k.dev);
        }
        ASSERT_EQ(kernel::sh("mkdir -p /var/saved /var/router-bin /var/no-tc && "
                             "cp -p /var/tc-jxk* /var/saved/")
                      .code,
                  0);
    }

    // The scripts as the condition has them, from what the setups wrote.
    void make_scripts(Scripts scripts)
    {
        ASSERT_EQ(kernel::sh("rm -f /var/tc-jxk*").code, 0);
        if (scripts == Scripts::none)
            return;
        ASSERT_EQ(kernel::sh("cp -p /var/saved/* /var/").code, 0);
        for (const std::string &dev : names_) {
            const std::string setup = "/var/tc-" + dev + ".setup";
            if (scripts == Scripts::planted) {
                ASSERT_EQ(kernel::sh("ln -sf /var/saved/tc-" + dev + ".setup " + setup).code, 0);
            }
            if (scripts == Scripts::unfinished) {
                ASSERT_EQ(kernel::sh("umask 077 && printf x >/var/tc-" + dev + ".lock").code, 0);
            }
        }
    }

    std::vector<std::unique_ptr<kernel::Veth>> devs_;
    std::vector<std::string> names_;
};

TEST_P(Contract, EveryFormGivesTheSameStatesAndTheExitCodeFollows)
{
    const TcCondition &tc = GetParam();
    const std::string path = tc.program ? "/var/router-bin:/usr/bin:/bin" : "/var/no-tc";
    if (tc.program != nullptr)
        write_program("/var/router-bin/tc", std::string("#!/bin/sh\n") + tc.program + "\n");
    const bool slow = std::string(tc.name) == "past the timeout";
    for (const ScriptCondition &sc : kScriptConditions) {
        SCOPED_TRACE(std::string("scripts ") + sc.name);
        make_scripts(sc.scripts);
        // Only the tc that never answers meets the bound; one that answers
        // is given time enough on an emulated or loaded machine.
        std::vector<std::string> args = {"status", "--timeout", slow ? "1" : "30"};
        for (const std::string &dev : names_) {
            args.push_back("--dev");
            args.push_back(dev);
        }
        // tc past the timeout costs a second a device: all forms once.
        const std::vector<std::vector<std::string>> forms =
            slow && sc.scripts != Scripts::whole
                ? std::vector<std::vector<std::string>>{{"--json"}}
                : std::vector<std::vector<std::string>>{{}, {"-q"}, {"--json"}, {"-s"}};
        std::vector<Line> first;
        for (const std::vector<std::string> &form : forms) {
            const std::string form_name = form.empty() ? "text" : form.front();
            SCOPED_TRACE(form_name);
            std::vector<std::string> full = args;
            full.insert(full.begin() + 1, form.begin(), form.end());
            const ToolRun run = run_jxqosctl(full, {{"PATH", path}});
            EXPECT_EQ(run.err, "") << "stderr is for the tool's own errors";
            std::vector<Line> lines;
            if (form_name == "--json") {
                const json doc = json::parse(run.out, nullptr, false);
                ASSERT_FALSE(doc.is_discarded()) << run.out;
                EXPECT_EQ(doc["exit_code"], run.exit_code) << run.out;
                EXPECT_EQ(doc["verdict"], verdict_of(run.exit_code)) << run.out;
                lines = lines_of_json(doc);
            } else if (form_name == "-q") {
                lines = lines_of_quiet(run.out, names_);
            } else {
                lines = lines_of_text(run.out);
            }
            ASSERT_EQ(lines.size(), names_.size()) << run.out;
            for (size_t i = 0; i < lines.size(); ++i) {
                const KernelCondition &k = kernel_conditions()[i];
                SCOPED_TRACE(k.name);
                EXPECT_EQ(lines[i].dev, k.dev);
                const Expected want = expected_state(tc, sc.scripts, k);
                EXPECT_EQ(word_of(lines[i].state), want.state) << lines[i].state;
                EXPECT_NE(lines[i].state.find(want.why), std::string::npos) << lines[i].state;
                EXPECT_EQ(lines[i].state.find("(link down)") != std::string::npos,
                          std::string(k.name) == "link down")
                    << lines[i].state;
                if (tc.why == nullptr && sc.scripts == Scripts::whole &&
                    std::string(k.name) == "redirect target gone") {
                    EXPECT_EQ(lines[i].state, "drifted: 1 difference (verify says which)");
                }
            }
            EXPECT_EQ(run.exit_code, exit_code_of(lines)) << run.out;
            if (first.empty())
                first = lines;
            for (size_t i = 0; i < lines.size() && i < first.size(); ++i)
                EXPECT_EQ(lines[i].state, first[i].state) << "differs from the first form";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tc, Contract, ::testing::ValuesIn(kTcConditions),
                         [](const ::testing::TestParamInfo<TcCondition> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0'; ++c)
                                 name += (*c == ' ' || *c == '-') ? '_' : *c;
                             return name;
                         });

}  // namespace
