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
    const std::vector<std::vector<std::string>> cases = {
        {"plan", "setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "eth0"},
        {"plan", "change", "--egress-dev", "eth0", "--egress-rate", "1000"},
        {"plan", "flush", "--egress-dev", "eth0", "--check"},
        {"plan", "setup", "--egress-dev", "eth0", "--format", "dot"},
        {"plan", "matrix", "--platform", "generic"},
        {"verify", "setup", "--line-type", "2", "--egress-variant", "1", "--egress-dev", "eth0"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ToolRun text = run_jxqosctl(args);
        EXPECT_EQ(text.exit_code, 3);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, std::string("jxqosctl: cannot plan: ") + kNoPlans + "\n");

        std::vector<std::string> json_args = args;
        json_args.push_back(args[1] == "matrix" || args[0] == "verify" ? "--json" : "-j");
        if (args.back() == "dot")
            json_args.erase(json_args.end() - 3, json_args.end() - 1);
        const ToolRun json = run_jxqosctl(json_args);
        EXPECT_EQ(json.exit_code, 3) << json.err;
        const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << json.out;
        EXPECT_EQ(doc, (nlohmann::json{{"error", kNoPlans}, {"exit_code", 3}}));
    }
}

}  // namespace
