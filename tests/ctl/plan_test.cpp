// SPDX-License-Identifier: MIT
// jxqosctl plan and plan matrix: the built tool, the built library and the
// real stand-ins, with the tool's own recorder tc. These tests never write
// /var themselves; the plans isolate themselves, and one test checks that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "jxqos_revisions.h"
#include "tool_run.h"

#ifndef NO_NAMESPACES_PATH
#error "the build sets NO_NAMESPACES_PATH"
#endif

namespace {

using ctltest::lines_of;
using ctltest::run_jxqosctl;
using ctltest::ToolRun;
using nlohmann::json;

// Line type 5, egress variant 1, ingress variant 2. No --hw-dev is given, so the expected call
// line prints NULL for it, and no --platform, so the environment decides the table. The text test
// and two isolation tests share these values; a change here changes the expected text of the
// first.
const std::vector<std::string> kQuickStart = {
    "--line-type",       "5",    "--egress-variant", "1",     "--ingress-variant",  "2",
    "--egress-dev",      "eth0", "--ingress-dev",    "ifb0",  "--egress-rate",      "10000",
    "--egress-overhead", "18",   "--ingress-rate",   "50000", "--ingress-overhead", "18"};

// head is taken by value, so the caller's list stays as it was and the subcommand words stay in
// front of the appended options.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The environment of the test run must not choose the platform for a plan
// that names none.
const ctltest::EnvChanges kNoPlatformEnv = {{"HULENV_HWREVISION", std::nullopt},
                                            {"JXCONF_QOS_ENGINE", std::nullopt}};

// The whole output is compared as one string, so the order of the scripts, the indentation and the
// double spaces inside the cake lines all count.
TEST(PlanTest, ShowsEachScriptOfTheCallWithItsLines)
{
    const ToolRun run = run_jxqosctl(with({"plan", "setup"}, kQuickStart), kNoPlatformEnv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "plan on the platform this environment selects (HULENV_HWREVISION unset, "
              "JXCONF_QOS_ENGINE unset)\n"
              "jxqos_setup(5, 1, 2, \"eth0\", NULL, \"ifb0\", 10000, 18, 50000, 18)\n"
              "  script /var/tc-eth0.setup\n"
              "    qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 10000kbit "
              "plimoserv8 raw overhead 18 atm flows  no-ack-filter tzo-ack-clfy\n"
              "  script /var/tc-eth0-tafilter.setup\n"
              "    filter add dev eth0 parent 10:0 tafilter action pass\n"
              "  script /var/tc-ifb0.setup\n"
              "    qdisc add dev ifb0 handle 10:0 parent ffff:ffff cake bandwidth 50000kbit "
              "plimoserv8  overhead 18 atm dual-dsthost ingress no-ack-filter tzo-ack-clfy\n"
              "  script /var/tc-ifb0-tafilter.setup\n"
              "    filter add dev ifb0 parent 10:0 tafilter action pass\n"
              "jxqos_setup returned 0, nothing logged\n");
}

// A flush runs the teardown commands; a name the library refuses is logged,
// and a logged record makes the exit status 1 although the export returns 0.
TEST(PlanTest, ShowsTeardownCommandsAndLoggedRecords)
{
    // The slash in a/b makes the library refuse that name, while eth0 in the same call is still
    // torn down. One run thus shows both commands and a logged record.
    const ToolRun run = run_jxqosctl({"plan", "flush", "--platform", "generic", "--line-type", "2",
                                      "--egress-variant", "1", "--ingress-variant", "1",
                                      "--egress-dev", "eth0", "--ingress-dev", "a/b"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // Nine lines: the platform, the call, two table entries, three tc commands, one log record and
    // the return. The assertion stops the test here because the checks below index up to lines[8].
    ASSERT_EQ(lines.size(), 9u) << run.out;
    EXPECT_EQ(lines[1], "jxqos_flush(2, 1, 1, \"eth0\", NULL, \"a/b\")");
    // Each device with the table entry that handles it.
    EXPECT_EQ(lines[2], "  eth0 egress: egress_generic variant 1, flush_sw = teardown");
    EXPECT_EQ(lines[3], "  a/b ingress: ingress_generic variant 1, flush_sw = teardown");
    EXPECT_EQ(lines[4], "  run tc qdisc del dev eth0 root");
    EXPECT_EQ(lines[5], "  run tc qdisc del dev eth0 ingress");
    EXPECT_EQ(lines[6], "  run tc qdisc del dev eth0 clsact");
    // Only the start and the end of the record are compared. What stands before the function name
    // in the last brackets is left open.
    EXPECT_TRUE(lines[7].starts_with("  log jxqos_flush: sw ingress on (a/b) failed: (-22) ("))
        << lines[7];
    EXPECT_TRUE(lines[7].ends_with(" jxqos_flush)")) << lines[7];
    EXPECT_EQ(lines[8], "jxqos_flush returned 0, 1 record logged");
}

TEST(PlanTest, ExportResultDecidesTheExitStatus)
{
    // Line type 12 is the first value above the highest, 11. Nothing is logged here, so the exit
    // status 1 comes from the returned -2 alone; the flush test above covers the reverse, a return
    // of 0 with a record.
    const ToolRun run = run_jxqosctl(
        {"plan", "setup", "--platform", "generic", "--line-type", "12", "--egress-dev", "eth0"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with(
        "jxqos_setup returned -2 (line type above 11, or no platform entry for it), nothing logged\n"))
        << run.out;
}

// expected_exit -1: any exit status (a call may fail and still say which table).
json plan_json(const std::vector<std::string> &args, int expected_exit = 0)
{
    const ToolRun run = run_jxqosctl(with(args, {"--json"}));
    // A negative expected_exit skips this check, but the output must still parse as JSON.
    if (expected_exit >= 0) {
        EXPECT_EQ(run.exit_code, expected_exit) << run.err;
    }
    return json::parse(run.out);  // throws, and fails the test, on anything but one document
}

// clang-format off
// The JSON document says what the text says: the same scripts with the same
// lines, in the same order, plus the call and the queue results.
TEST(PlanJsonTest, ParsesBackToTheTextPlan)
{
    // The same list drives the JSON run and the later text run, so the two outputs describe one
    // call and can be compared. No egress device is given, which is why the call shows null for it
    // below.
    const std::vector<std::string> args = {
        "plan", "setup", "--platform", "generic", "--line-type", "2", "--ingress-variant", "3",
        "--ingress-dev", "ifb0", "--ingress-rate", "20000", "--ingress-overhead", "4",
        "--ingress-queue", "id=4,prio=1,weight=25,default", "--guest-v4", "192.168.7.0/24"};
    const json doc = plan_json(args);
    EXPECT_EQ(doc["plan"], "jxqos_setup");
    EXPECT_EQ(doc["platform"], "generic");
    // --platform settles these variables for the plan, so this run passes no environment changes.
    // An unset variable is null in the document, not an empty string.
    EXPECT_TRUE(doc["environment"]["JXCONF_QOS_ENGINE"].is_null());
    EXPECT_EQ(doc["call"]["line_type"], 2);
    EXPECT_EQ(doc["call"]["ingress_dev"], "ifb0");
    EXPECT_TRUE(doc["call"]["egress_dev"].is_null());
    EXPECT_EQ(doc["call"]["ingress_queues"][0]["weight"], 25);
    // Each queue carries its own result, apart from the result of the export itself checked
    // further down.
    EXPECT_EQ(doc["call"]["ingress_queues"][0]["result"], 0);
    EXPECT_EQ(doc["call"]["guest_v4"], "192.168.7.0/24");
    EXPECT_EQ(doc["result"], 0);
    EXPECT_EQ(doc["records"], 0);
    EXPECT_EQ(doc["exit_status"], 0);
    // clang-format on

    // Rebuild the text plan's script blocks from the document.
    std::string from_json;
    std::vector<std::string> paths;
    for (const json &step : doc["steps"]) {
        // This must stop the test at a step of another type before path and lines are read:
        // operator[] on a const json requires the key to exist.
        ASSERT_EQ(step["type"], "script") << step.dump();
        const std::string path = step["path"];
        paths.push_back(path);
        EXPECT_EQ(step["command"], "tc -batch " + path);
        // Two spaces before a script and four before its lines repeat the layout of the text plan;
        // the comparison at the end depends on them.
        from_json += "  script " + path + "\n";
        for (const json &line : step["lines"])
            from_json += "    " + line.get<std::string>() + "\n";
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/var/tc-ifb0.setup", "/var/tc-ifb0-guestfilter.setup",
                                        "/var/tc-ifb0-tafilter.setup"}));
    const ToolRun text = run_jxqosctl(args);
    ASSERT_EQ(text.exit_code, 0);
    // The cut runs from the first script block up to the closing return line, which drops the
    // platform, call and table lines that the rebuilt string does not hold.
    const size_t first = text.out.find("  script ");
    const size_t last = text.out.rfind("jxqos_setup returned");
    // substr throws when its start is npos, so a plan without scripts has to fail here first.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.out.substr(first, last - first), from_json);
}

TEST(PlanJsonTest, RecordsAndCommandsAreSteps)
{
    // The final 1 is the expected exit status: the refused name is logged, and one record is
    // enough for it.
    const json doc = plan_json({"plan", "flush", "--platform", "generic", "--line-type", "2",
                                "--egress-variant", "1", "--egress-dev", "bad/dev"},
                               1);
    // The log record is the only step, so no tc command was run for the refused name.
    ASSERT_EQ(doc["steps"].size(), 1u) << doc.dump(2);
    const json &record = doc["steps"][0];
    EXPECT_EQ(record["type"], "log");
    EXPECT_EQ(record["message"], "jxqos_flush: sw egress on (bad/dev) failed: (-22)");
    EXPECT_EQ(record["function"], "jxqos_flush");
    // Only the type is checked, so that edits which shift the line number in the library do not
    // break this test.
    EXPECT_TRUE(record["line"].is_number());
    EXPECT_EQ(doc["records"], 1);
    EXPECT_EQ(doc["exit_status"], 1);
    // contains is used because the key is expected to be absent, and operator[] on a const json
    // may not be asked for a missing key.
    EXPECT_FALSE(doc["call"].contains("egress_rate"));  // flush passes no rates

    const json flush = plan_json({"plan", "flush", "--platform", "generic", "--line-type", "2",
                                  "--egress-variant", "1", "--egress-dev", "eth0"});
    std::vector<std::string> commands;
    for (const json &step : flush["steps"]) {
        EXPECT_EQ(step["type"], "command");
        commands.push_back(step["command"]);
    }
    // The order counts: root, ingress, then clsact. The JSON commands start with tc, where the
    // text plan puts "run" in front.
    EXPECT_EQ(commands, (std::vector<std::string>{"tc qdisc del dev eth0 root",
                                                  "tc qdisc del dev eth0 ingress",
                                                  "tc qdisc del dev eth0 clsact"}));
}

// Device names reach the library as given, bytes that are not UTF-8 too; the
// document stays well-formed.
TEST(PlanJsonTest, NamesThatAreNotUtf8StillGiveADocument)
{
    // The byte 0xff cannot occur in valid UTF-8, so the name cannot be copied into a JSON string
    // unchanged.
    const json doc =
        plan_json({"plan", "setup", "--platform", "generic", "--line-type", "2", "--egress-variant",
                   "1", "--egress-dev", "e\xff", "--egress-rate", "1000"});
    ASSERT_EQ(doc["steps"].size(), 2u);
    // The three bytes EF BF BD are U+FFFD, the replacement character, standing where the document
    // could not hold 0xff. The path in the document therefore differs from the bytes of the given
    // name.
    EXPECT_EQ(doc["steps"][0]["path"], "/var/tc-e\xEF\xBF\xBD.setup");
}

// clang-format off
// Which devices a setup with egress variant 1 writes scripts on, per line
// type, is a fingerprint of each platform table; every name must reach its own.
// One test per platform, each a plain setup per line type with the matrix's
// values: the tables are told apart by the same cells, at a tenth of the time.
using Fingerprint = std::map<int, std::set<std::string>>;
// An empty set means that no device gets a script line for that line type. The rows must differ
// pairwise, or a name that reached the wrong table would pass: rev_a and rev_b differ only at line
// type 10, eth0 against hw0, and isisc and rev_c only at 11, where rev_c has eth0.
const std::map<std::string, Fingerprint> kPlatformFingerprints = {
    {"rev_a", {{2, {"eth0", "hw0"}}, {3, {"eth0", "hw0"}}, {5, {}}, {10, {"eth0"}}, {11, {}}}},
    {"rev_b", {{2, {"eth0", "hw0"}}, {3, {"eth0", "hw0"}}, {5, {}}, {10, {"hw0"}}, {11, {}}}},
    {"rev_c",
     {{2, {"eth0", "hw0"}}, {3, {"eth0", "hw0"}}, {5, {"eth0"}}, {10, {"hw0"}}, {11, {"eth0"}}}},
    {"airoha", {{2, {"eth0"}}, {3, {"eth0"}}, {5, {}}, {10, {}}, {11, {}}}},
    {"brcm", {{2, {"eth0"}}, {3, {}}, {5, {"eth0"}}, {10, {}}, {11, {}}}},
    {"dakota", {{2, {"eth0", "hw0"}}, {3, {}}, {5, {"eth0"}}, {10, {}}, {11, {}}}},
    {"grx", {{2, {"eth0", "hw0"}}, {3, {}}, {5, {"eth0"}}, {10, {"hw0"}}, {11, {}}}},
    {"isisc",
     {{2, {"eth0", "hw0"}}, {3, {"eth0", "hw0"}}, {5, {"eth0"}}, {10, {"hw0"}}, {11, {}}}},
    {"nss", {{2, {"eth0", "hw0"}}, {3, {}}, {5, {"eth0"}}, {10, {"eth0"}}, {11, {}}}},
    {"ppe",
     {{2, {"eth0", "hw0"}}, {3, {"eth0", "hw0"}}, {5, {"eth0"}}, {10, {}}, {11, {"eth0"}}}},
    {"generic", {{2, {"eth0"}}, {3, {"eth0"}}, {5, {"eth0"}}, {10, {}}, {11, {}}}},
};
// clang-format on

class PlanPlatformTable : public ::testing::TestWithParam<std::string> {};

TEST_P(PlanPlatformTable, EachNameSelectsItsTable)
{
    const std::string &platform = GetParam();
    // at throws for a name without a row, which fails the test instead of comparing against an
    // empty fingerprint.
    const Fingerprint &fingerprint = kPlatformFingerprints.at(platform);
    Fingerprint seen;
    for (const auto &[line, devices] : fingerprint) {
        const json doc = plan_json({"plan",
                                    "setup",
                                    "--platform",
                                    platform,
                                    "--line-type",
                                    std::to_string(line),
                                    "--egress-variant",
                                    "1",
                                    "--egress-dev",
                                    "eth0",
                                    "--hw-dev",
                                    "hw0",
                                    "--ingress-dev",
                                    "ifb0",
                                    "--egress-rate",
                                    "10000",
                                    "--egress-overhead",
                                    "18",
                                    "--ingress-rate",
                                    "50000",
                                    "--ingress-overhead",
                                    "18",
                                    "--wan-queue",
                                    "id=1,prio=1,weight=80,default",
                                    "--ingress-queue",
                                    "id=1,prio=1,weight=80,default"},
                                   -1);
        EXPECT_EQ(doc["platform"], platform);
        // This creates the entry even when no script follows. Without it a line type expected as
        // {} would be missing from seen, and the maps would differ.
        seen[line];
        for (const json &step : doc["steps"]) {
            // Steps without parsed lines yield an empty array here and add nothing. Several lines
            // for one device count once, since the devices are kept in a set.
            for (const json &parsed : step.value("parsed", json::array()))
                seen[line].insert(parsed["dev"].get<std::string>());
        }
    }
    EXPECT_EQ(seen, fingerprint) << platform;
}

// The names are the keys of the fingerprint map, so a new row there gets its own test without a
// second list to maintain.
std::vector<std::string> platform_names_of_fingerprints()
{
    std::vector<std::string> out;
    for (const auto &entry : kPlatformFingerprints)
        out.push_back(entry.first);
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryPlatform, PlanPlatformTable,
                         ::testing::ValuesIn(platform_names_of_fingerprints()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name and requires each to be unique. The present platform
                             // names meet this; one with a dash would have to be translated here.
                             return info.param;
                         });

TEST(PlanPlatformTest, RevisionPlatformsUseTheBuildsNumbers)
{
    using jxqos::kRevisionsC;
    // The expected numbers come from the build's own header, so they follow it when it changes.
    // For rev_c, which has several numbers, the plan must use the first.
    const std::map<std::string, int> revisions = {
        {"rev_a", JXQOS_REV_A}, {"rev_b", JXQOS_REV_B}, {"rev_c", kRevisionsC[0]}};
    for (const auto &[platform, revision] : revisions) {
        // No line type or device is named; the plan still has to exit 0 and report the environment
        // it chose.
        const json doc = plan_json({"plan", "setup", "--platform", platform});
        EXPECT_EQ(doc["environment"]["HULENV_HWREVISION"], std::to_string(revision));
    }
    const json nss = plan_json({"plan", "setup", "--platform", "nss"});
    EXPECT_EQ(nss["environment"]["JXCONF_QOS_ENGINE"], "nss");
    // nss is selected by the engine variable, so the revision reported beside it must not be one
    // that belongs to rev_a, rev_b or any of the three rev_c numbers.
    for (int revision : {JXQOS_REV_A, JXQOS_REV_B, kRevisionsC[0], kRevisionsC[1], kRevisionsC[2]})
        EXPECT_NE(nss["environment"]["HULENV_HWREVISION"], std::to_string(revision));
}

// The generic table in full: line types 2 to 7 shape, every other combination
// writes nothing; a few cells by their scripts.
TEST(PlanMatrixTest, GenericPlatformAtAGlance)
{
    const ToolRun run = run_jxqosctl({"plan", "matrix", "--platform", "generic"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // The rows are taken from index 4 up to, but not including, the last line. With five lines
    // that range is empty but valid; with fewer, the iterators would cross.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1],
              "devices: egress eth0, hardware hw0, ingress ifb0; egress 10000 kbit/s "
              "overhead 18, ingress 50000 kbit/s overhead 18");
    EXPECT_EQ(lines[3], "line egress ingress  scripts (device:kind[first qdisc])");
    // 12 line types times 4 egress and 4 ingress variants make 192 combinations; the 89 rows
    // expected below and these 103 add up to it.
    EXPECT_EQ(lines.back(),
              "every other of the 192 combinations of line type 0-11 and variants "
              "0-3 writes nothing (103 of them)");
    // A repeated row would collapse in the set and bring the count below 89.
    const std::set<std::string> rows(lines.begin() + 4, lines.end() - 1);
    EXPECT_EQ(rows.size(), 89u);
    for (const std::string &row : {
             std::string("   2      2       0  eth0:setup[llq]"),
             std::string("   2      0       3  ifb0:setup[htb] ifb0:guestfilter ifb0:tafilter"),
             std::string("   5      1       2  eth0:setup[cake] eth0:tafilter ifb0:setup[cake] "
                         "ifb0:tafilter"),
             std::string("   7      3       1  eth0:setup[cake] eth0:tafilter ifb0:setup[cake] "
                         "ifb0:tafilter"),
         })
        EXPECT_TRUE(rows.contains(row)) << row << "\n" << run.out;
    for (const std::string &row : rows) {
        // The line type is right-aligned in four columns, and the space after it makes the prefix
        // match the whole number.
        EXPECT_FALSE(row.starts_with("   0 ") || row.starts_with("  10 ")) << row;
        EXPECT_FALSE(row.starts_with("   5      2       0")) << row;  // atm set: no variant 2
        EXPECT_EQ(row.find(" hw0:"), std::string::npos) << row;       // no hardware shaper
    }
}

TEST(PlanMatrixTest, JsonHoldsEveryCombination)
{
    const json doc = plan_json({"plan", "matrix", "--platform", "nss"});
    ASSERT_EQ(doc["combinations"].size(), 192u);
    EXPECT_EQ(doc["exit_status"], 0);
    // Combinations are ordered by line type, then egress, then ingress variant, so the index is 2
    // * 16 + 1 * 4 + 0 = 36. The three assertions that follow confirm that order before the cell's
    // scripts are judged.
    const json &cell = doc["combinations"][2 * 16 + 1 * 4 + 0];  // line 2, egress 1, ingress 0
    ASSERT_EQ(cell["line_type"], 2);
    ASSERT_EQ(cell["egress_variant"], 1);
    ASSERT_EQ(cell["ingress_variant"], 0);
    std::vector<std::string> labels;
    for (const json &script : cell["scripts"])
        labels.push_back(script["device"].get<std::string>() + ":" +
                         script["kind"].get<std::string>());
    EXPECT_EQ(labels, (std::vector<std::string>{"eth0:setup", "eth0:tafilter", "hw0:setup"}));
    EXPECT_EQ(cell["scripts"][0]["first_qdisc"], "cake");
    // Each script with its lines, as text and as fields.
    const json &tafilter = cell["scripts"][1];
    EXPECT_EQ(tafilter["lines"],
              json::array({"filter add dev eth0 parent 10:0 tafilter action pass"}));
    // The fields restate the line checked above: its parent 10:0 and its filter kind, tafilter.
    EXPECT_EQ(tafilter["parsed"][0]["kind"], "tafilter");
    EXPECT_EQ(tafilter["parsed"][0]["parent"], "10:0");
}

// A call the table gives no shaping says so, naming the table it looked in.
TEST(PlanTest, SaysWhenTheTableHasNoShapingForTheCall)
{
    // On airoha neither direction has a set for line type 5. That is not an error: the exit status
    // stays 0, and the two explanations take the place of the scripts.
    const ToolRun run = run_jxqosctl({"plan", "setup", "--platform", "airoha", "--line-type", "5",
                                      "--egress-variant", "1", "--egress-dev", "eth0",
                                      "--ingress-variant", "2", "--ingress-dev", "ifb0"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_TRUE(lines[0].ends_with("), table platform_airoha")) << lines[0];
    EXPECT_EQ(lines[2], "  eth0 egress: no egress set for line type 5");
    EXPECT_EQ(lines[3], "  ifb0 ingress: no ingress set for line type 5");
    EXPECT_EQ(lines[4],
              "  no shaping for line type 5, egress variant 1 on platform airoha "
              "(nothing written for eth0)");
    EXPECT_EQ(lines[5],
              "  no shaping for line type 5, ingress variant 2 on platform airoha "
              "(nothing written for ifb0)");
    // Where one direction shapes, only the other is named.
    const json doc = plan_json({"plan", "setup", "--platform", "generic", "--line-type", "2",
                                "--ingress-variant", "3", "--ingress-dev", "ifb0", "--ingress-rate",
                                "10000", "--ingress-queue", "id=1,prio=0,weight=30,default",
                                "--egress-dev", "eth0", "--egress-variant", "0"});
    EXPECT_EQ(doc["platform_table"], "platform_generic");
    EXPECT_EQ(doc["no_shaping"], json::array({"no shaping for line type 2, egress variant 0 on "
                                              "platform generic (nothing written for eth0)"}));
    // Both devices are listed, egress first, and an empty slot shows as a null operation. Parsing
    // the expected text makes its spacing and the order of keys irrelevant, but the order of the
    // array counts.
    EXPECT_EQ(doc["operations"],
              json::parse(R"([{"device": "eth0", "slot": "egress", "set": "egress_generic",
                                "variant": 0, "field": "setup_sw", "operation": null},
                               {"device": "ifb0", "slot": "ingress", "set": "ingress_generic",
                                "variant": 3, "field": "setup_sw",
                                "operation": "ingress_split_setup"}])"));
}

// The plan's scripts go to its own tmpfs: the /var of the caller never sees
// them, nor a mount of its own.
TEST(PlanIsolationTest, LeavesTheCallersVarUntouched)
{
    // The process id keeps the name apart from those of other test runs and from real devices, so
    // a file found under it later would come from this plan.
    const std::string dev = "ctl" + std::to_string(getpid());
    const std::string setup = "/var/tc-" + dev + ".setup";
    const std::string tafilter = "/var/tc-" + dev + "-tafilter.setup";
    // /proc/self shows the mounts of the test process, the caller's side. The leading space ties
    // the match to the start of a field, so /var itself and paths below it count, but /srv/var
    // does not. A multiset keeps identical lines apart.
    auto var_mounts = [] {
        std::ifstream in("/proc/self/mountinfo");
        std::multiset<std::string> mounts;
        for (std::string line; std::getline(in, line);) {
            if (line.find(" /var ") != std::string::npos ||
                line.find(" /var/") != std::string::npos)
                mounts.insert(line);
        }
        return mounts;
    };
    // If the file were already there, finding it after the run would prove nothing.
    ASSERT_FALSE(std::filesystem::exists(setup));
    const auto mounts_before = var_mounts();

    const ToolRun run =
        run_jxqosctl({"plan", "setup", "--platform", "generic", "--line-type", "2",
                      "--egress-variant", "1", "--egress-dev", dev, "--egress-rate", "8000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The plan must really have written the script in its own view; otherwise the absence checks
    // below would also pass for a plan that did nothing.
    EXPECT_NE(run.out.find("  script " + setup + "\n"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(setup));
    EXPECT_FALSE(std::filesystem::exists(tafilter));
    EXPECT_EQ(var_mounts(), mounts_before);
}

// A plan empties its /var before each call: only the tmpfs it mounted there.
// Where the mount did not take, the /var it sees is the machine's, and the
// plan is refused with that /var as it was.
TEST(PlanIsolationTest, EmptiesNoVarButItsOwnTmpfs)
{
    const std::string kept = "/var/kept-" + std::to_string(getpid());
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the tool starts.
    std::ofstream(kept) << "the machine's own\n";
    // Both commands are tried, since a matrix makes many calls where a setup makes one.
    for (const char *command : {"setup", "matrix"}) {
        SCOPED_TRACE(command);
        const ToolRun run = std::string(command) == "setup"
                                ? run_jxqosctl(with({"plan", "setup"}, kQuickStart), {},
                                               {NO_NAMESPACES_PATH, "--mount-does-nothing"})
                                : run_jxqosctl({"plan", "matrix", "--platform", "generic"}, {},
                                               {NO_NAMESPACES_PATH, "--mount-does-nothing"});
        // An exit status of 77 is taken as a skip, with stderr as the reason, and not as a result
        // of the plan.
        if (run.exit_code == 77)
            GTEST_SKIP() << run.err;
        EXPECT_EQ(run.exit_code, 3) << run.out;
        EXPECT_NE(run.err.find("/var is not the plan's private tmpfs: nothing is planned"),
                  std::string::npos)
            << run.err;
        // The file still being there is the real proof; the status and message alone would not
        // show that /var was left alone.
        EXPECT_TRUE(std::filesystem::exists(kept));
    }
    std::filesystem::remove(kept);
}

// The refusal names what keeps the plan from its namespaces: privileges where
// no namespace can be made, the chroot where / is not a mount point (mount(2)
// then gives EINVAL, even to root).
TEST(PlanIsolationTest, WithoutNamespacesSaysWhyAndExitsThree)
{
    // Each wrapper must hold at least one entry, because its last one labels the case in the
    // trace. The refusals are compared in full, with the system's error text at the end, so each
    // blocked step has to be reported with its own cause.
    const struct {
        std::vector<std::string> wrapper;
        const char *refusal;
    } cases[] = {
        {{NO_NAMESPACES_PATH},
         "jxqosctl: cannot plan: a plan needs a private mount namespace (root, or user "
         "namespaces): unshare: Operation not permitted\n"},
        {{NO_NAMESPACES_PATH, "--no-mount-point"},
         "jxqosctl: cannot plan: / is not a mount point here (a chroot?), so its mounts "
         "cannot be made private; run outside the chroot, or make its root a mount point "
         "first (mount --bind DIR DIR): mount --make-rprivate /: Invalid argument\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wrapper.back());
        const ToolRun run = run_jxqosctl(with({"plan", "setup"}, kQuickStart), {}, c.wrapper);
        if (run.exit_code == 77)
            GTEST_SKIP() << run.err;
        EXPECT_EQ(run.exit_code, 3);
        // Empty stdout shows that the refusal came before any part of a plan was printed.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.refusal);
    }
}

}  // namespace
