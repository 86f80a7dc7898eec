// SPDX-License-Identifier: MIT
// The router's jxqosctl: what it leaves to the host build it refuses as a
// plan that cannot be had, on stderr and, under --json, as the document a
// script reads; it never starts a plan it has no recorder or namespaces for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using ctltest::run_jxqosctl;
using ctltest::ToolRun;

constexpr const char *kNoPlans =
    "this is the router's jxqosctl, which plans nothing "
    "(plan on the machine that builds the firmware)";

TEST(RouterBuild, WhatOnlyTheHostBuildRunsIsAPlanThatCannotBeHad)
{
    struct Case {
        std::vector<std::string> args;
        const char *json;  // how this line asks for JSON
    };
    const Case cases[] = {
        {{"plan", "setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "eth0"},
         "-j"},
        {{"plan", "change", "--egress-dev", "eth0", "--egress-rate", "1000"}, "--format=json"},
        {{"plan", "flush", "--egress-dev", "eth0", "--check"}, "--json"},
        {{"plan", "matrix", "--platform", "generic"}, "--json"},
        {{"verify", "setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "eth0"},
         "--json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolRun text = run_jxqosctl(c.args);
        EXPECT_EQ(text.exit_code, 3);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, std::string("jxqosctl: cannot plan: ") + kNoPlans + "\n");

        std::vector<std::string> json_args = c.args;
        json_args.push_back(c.json);
        const ToolRun json = run_jxqosctl(json_args);
        EXPECT_EQ(json.exit_code, 3) << json.err;
        const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
        EXPECT_EQ(doc, (nlohmann::json{{"error", kNoPlans}, {"exit_code", 3}})) << json.out;
    }
    const ToolRun dot = run_jxqosctl({"plan", "setup", "--egress-dev", "eth0", "--format", "dot"});
    EXPECT_EQ(dot.exit_code, 3);
    EXPECT_EQ(dot.out, "");
}

// What it refuses it does not offer: its usage, its help of plan and its
// refusal of --platform name no plan to run.
TEST(RouterBuild, ItsHelpOffersNoPlan)
{
    const ToolRun usage = run_jxqosctl({"--help"});
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_EQ(usage.out.find("jxqosctl plan"), std::string::npos) << usage.out;
    EXPECT_EQ(usage.out.find("--check"), std::string::npos) << usage.out;
    EXPECT_EQ(usage.out.find("verify [setup"), std::string::npos) << usage.out;
    const ToolRun plan = run_jxqosctl({"help", "plan"});
    EXPECT_EQ(plan.exit_code, 0);
    EXPECT_TRUE(plan.out.starts_with("jxqosctl plan: not in this build.")) << plan.out;
    EXPECT_EQ(plan.out.find("--platform"), std::string::npos) << plan.out;
    const ToolRun platform = run_jxqosctl({"setup", "--platform", "nss"});
    EXPECT_EQ(platform.exit_code, 2);
    EXPECT_TRUE(platform.err.starts_with(
        "jxqosctl: option --platform is not taken by setup, which calls the library on this "
        "machine"))
        << platform.err;
    EXPECT_EQ(platform.err.find("plan"), std::string::npos) << platform.err;
}

}  // namespace
