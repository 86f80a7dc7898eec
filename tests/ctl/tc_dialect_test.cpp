// SPDX-License-Identifier: MIT
// tc's dialect, held by what each generation of tc really answered (kept
// under tc_answers/, captured in the VM guests of each Debian suite): the
// same objects, fields and counters from every one of them, and hostile
// text refused with what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/reader.h"
#include "kernel/tc_dialect.h"
#include "model/objects.h"

namespace {

using jxqosctl::LiveRead;
using jxqosctl::TcObject;

const char *const kGenerations[] = {"tc-5.10", "tc-6.1", "tc-6.15"};

std::string answer(const std::string &generation, const std::string &name)
{
    std::ifstream in(std::string(TC_ANSWERS_DIR) + "/" + generation + "/" + name);
    EXPECT_TRUE(in) << generation << "/" << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What identifies each object and what the tool compares of it, one line
// each: "class 2:2 parent 2:1 {"rate":3000000,...}".
std::string objects_text(const LiveRead &read, bool with_counters = false)
{
    std::string out = read.error.empty() ? "" : "error: " + read.error + "\n";
    for (const TcObject &o : read.objects) {
        out += o.key() + " parent " + o.parent + " " + jxqosctl::dump_json(o.options, -1);
        if (with_counters && o.counters)
            out += " | " + jxqosctl::counters_text(*o.counters);
        out += "\n";
    }
    return out;
}

// The options an object's comparison leaves to tc's rounding (a burst
// printed as text is one byte off the one printed as JSON) removed.
LiveRead without(LiveRead read, const std::vector<const char *> &names)
{
    for (TcObject &o : read.objects) {
        for (const char *name : names)
            o.options.erase(name);
    }
    return read;
}

// clang-format off
TEST(TcDialect, EveryGenerationReadsAsTheSameObjects)
{
    struct Case {
        const char *name;
        const char *qdiscs, *classes, *filters;  // fixture names, "" for none
        std::vector<const char *> rounded;       // options left to tc's rounding
        std::string objects;
    };
    const Case cases[] = {
        // 5.10 prints the size table as text after the options.
        {"a token bucket with a size table", "qdisc_size_table", "", "", {},
         "qdisc 2: parent root {\"rate\":10000000,\"burst\":4800,\"latency\":50000,\"mpu\":64,"
         "\"stab_overhead\":18,\"stab_mtu\":1600,\"stab_mpu\":64,\"stab_tsize\":100,"
         "\"stab_linklayer\":\"ethernet\"}\n"},
        // 5.10 and 6.1 print htb classes as text, 6.15 as JSON.
        {"the classes of an ingress split", "", "class_ingress_split", "", {"burst"},
         "class 2:1 parent root {\"rate\":10000000,\"ceil\":10000000,\"cburst\":1600,"
         "\"overhead\":18,\"level\":7}\n"
         "class 2:2 parent 2:1 {\"rate\":3000000,\"ceil\":10000000,\"cburst\":1600,"
         "\"overhead\":18,\"prio\":0,\"quantum\":37500,\"level\":0}\n"
         "class 2:3 parent 2:1 {\"rate\":1000,\"ceil\":10000000,\"cburst\":1600,"
         "\"overhead\":18,\"prio\":0,\"quantum\":1000,\"level\":0}\n"},
        // 5.10 prints a u32 filter's options, its keys among them, as text.
        {"the guest filters of an ingress split", "", "", "filter_ingress_split", {},
         "filter 2: pref 1 ip parent 2: {\"flowid\":\"2:3\",\"match\":[\"c0000200/ffffff00@16\"]}\n"
         "filter 2: pref 1 ip parent 2: {\"flowid\":\"2:3\",\"match\":[\"c0000200/ffffff00@16\"]}\n"
         "filter 2: pref 2 ipv6 parent 2: {\"flowid\":\"2:3\","
         "\"match\":[\"20010db8/ffffffff@24\",\"10000/ffff0000@28\"]}\n"
         "filter 2: pref 2 ipv6 parent 2: {\"flowid\":\"2:3\","
         "\"match\":[\"20010db8/ffffffff@24\",\"10000/ffff0000@28\"]}\n"},
    };
    for (const Case &c : cases) {
        for (const char *generation : kGenerations) {
            SCOPED_TRACE(std::string(c.name) + ", " + generation);
            const auto fixture = [&](const char *name) {
                return *name == '\0' ? std::string("[]") : answer(generation, name);
            };
            LiveRead read = jxqosctl::read_tc_answers("jxlive0", fixture(c.qdiscs),
                                                      fixture(c.classes), fixture(c.filters));
            // Only what the tool compares: the u32 bookkeeping goes.
            for (TcObject &o : read.objects) {
                if (o.object == "filter") {
                    for (const char *name : {"fh", "order", "key_ht", "bkt", "not_in_hw",
                                             "rule_hit", "success"})
                        o.options.erase(name);
                }
                if (o.object == "class") {
                    for (const char *name : {"linklayer", "burst_cell", "cburst_cell", "mpu_rate",
                                             "mpu_ceil"})
                        o.options.erase(name);
                }
            }
            EXPECT_EQ(objects_text(without(read, c.rounded)), c.objects);
        }
    }
}
// clang-format on

// Every object the library makes has the same fields on every generation,
// whatever their values: what one tc prints as text is no field less (nor
// one more) than another prints as JSON.
TEST(TcDialect, EveryGenerationGivesTheSameFields)
{
    struct Case {
        const char *name;
        int part;  // 0 qdiscs, 1 classes, 2 filters
    };
    const Case cases[] = {{"qdisc_size_table", 0},
                          {"class_ingress_split", 1},
                          {"filter_ingress_split", 2},
                          {"filter_redirect", 2},
                          {"filter_dscp", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> fields;
        for (const char *generation : kGenerations) {
            std::string parts[3] = {"[]", "[]", "[]"};
            parts[c.part] = answer(generation, c.name);
            const LiveRead read =
                jxqosctl::read_tc_answers("jxlive0", parts[0], parts[1], parts[2]);
            std::string names = read.error;
            for (const TcObject &o : read.objects) {
                std::vector<std::string> keys;
                for (const auto &[key, value] : o.options.items())
                    keys.push_back(key);
                std::sort(keys.begin(), keys.end());
                names += o.key() + ":";
                for (const std::string &key : keys)
                    names += " " + key;
                names += "\n";
            }
            fields.push_back(names);
        }
        EXPECT_EQ(fields[0], fields[1]) << "5.10 and 6.1";
        EXPECT_EQ(fields[2], fields[1]) << "6.15 and 6.1";
    }
}

// The counters status and --watch print: at the top of the entry in 5.10
// and 6.1 (as text under an htb class), under "stats" in 6.15. The tbf
// dropped 4, went over its limit 9 times and requeued 3; class 2:1 dropped
// 2, overlimits 5, requeues 1: each counter from its own place.
TEST(TcDialect, EveryGenerationsCountersAreRead)
{
    struct Case {
        const char *generation;
        uint64_t qdisc_bytes, qdisc_packets;        // the size table's tbf
        uint64_t class_bytes[3], class_packets[3];  // 2:1, 2:2, 2:3
        uint64_t redirected_packets;                // by the caller's mirred
    };
    const auto dropped = [](const jxqosctl::Counters &c) {
        return std::vector<uint64_t>{c.drops, c.overlimits, c.requeues};
    };
    const Case cases[] = {
        {"tc-5.10", 256, 2, {86, 86, 0}, {1, 1, 0}, 2},
        {"tc-6.1", 96, 1, {86, 86, 0}, {1, 1, 0}, 4},
        {"tc-6.15", 96, 1, {176, 176, 0}, {2, 2, 0}, 3},
    };
    // Each generation on its own: one that reads wrongly stops only itself.
    const auto check = [&](const Case &c) {
        const LiveRead qdisc = jxqosctl::read_tc_answers(
            "jxlive0", answer(c.generation, "qdisc_size_table"), "[]", "[]");
        ASSERT_EQ(qdisc.objects.size(), 1u) << qdisc.error;
        ASSERT_TRUE(qdisc.objects[0].counters);
        EXPECT_EQ(qdisc.objects[0].counters->bytes, c.qdisc_bytes);
        EXPECT_EQ(qdisc.objects[0].counters->packets, c.qdisc_packets);
        EXPECT_EQ(dropped(*qdisc.objects[0].counters), (std::vector<uint64_t>{4, 9, 3}));

        const LiveRead classes = jxqosctl::read_tc_answers(
            "jxlive0", "[]", answer(c.generation, "class_ingress_split"), "[]");
        ASSERT_EQ(classes.objects.size(), 3u) << classes.error;
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(classes.objects[i].counters);
            EXPECT_EQ(classes.objects[i].counters->bytes, c.class_bytes[i]) << i;
            EXPECT_EQ(classes.objects[i].counters->packets, c.class_packets[i]) << i;
            const std::vector<uint64_t> want =
                i == 0 ? std::vector<uint64_t>{2, 5, 1} : std::vector<uint64_t>{0, 0, 0};
            EXPECT_EQ(dropped(*classes.objects[i].counters), want) << i;
        }

        const LiveRead redirect = jxqosctl::read_tc_answers(
            "jxlive0", "[]", "[]", answer(c.generation, "filter_redirect"));
        ASSERT_EQ(redirect.objects.size(), 2u) << redirect.error;
        const TcObject &mirred = redirect.objects[1];
        EXPECT_EQ(jxqosctl::redirect_target(mirred), "jxlive1");
        EXPECT_EQ(jxqosctl::action_text(mirred.options["actions"][0]),
                  "action mirred egress redirect dev jxlive1 (" +
                      std::to_string(c.redirected_packets) + " pkt)");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.generation);
        check(c);
    }
}

// The caller's redirect: 5.10 prints its u32 options as text right before
// the actions, with "flowid ???" where there is none.
TEST(TcDialect, EveryGenerationReadsTheCallersRedirect)
{
    for (const char *generation : kGenerations) {
        SCOPED_TRACE(generation);
        const LiveRead read =
            jxqosctl::read_tc_answers("jxlive0", "[]", "[]", answer(generation, "filter_redirect"));
        ASSERT_EQ(read.objects.size(), 2u) << read.error;
        EXPECT_EQ(read.objects[0].options.value("flowid", ""), "ffff:1");
        EXPECT_EQ(read.objects[0].options["match"],
                  jxqosctl::Json::array({"c0000201/ffffffff@16"}));
        EXPECT_EQ(read.objects[1].pref, 49152u);
        EXPECT_FALSE(read.objects[1].options.contains("flowid"));
        EXPECT_EQ(read.objects[1].options["match"], jxqosctl::Json::array({"0/0@0"}));
    }
}

// The marking filters: a basic filter's ematch is text on every generation,
// its handle text on 5.10 only.
TEST(TcDialect, EveryGenerationReadsTheMarkingFiltersEmatch)
{
    for (const char *generation : kGenerations) {
        SCOPED_TRACE(generation);
        const std::vector<tcdialect::Json> filters =
            tcdialect::filter_nodes(tcdialect::filter_answer(answer(generation, "filter_dscp")));
        ASSERT_EQ(filters.size(), 16u);
        for (size_t i = 0; i < filters.size(); ++i) {
            const tcdialect::Json &f = filters[i];
            EXPECT_EQ(f["pref"], i + 1);
            EXPECT_EQ(f["protocol"], i < 8 ? "ip" : "ipv6");
            EXPECT_EQ(f["options"]["handle"], "1");
            EXPECT_EQ(f["options"]["ematch"],
                      "meta(priority mask 0x0000ffff eq " + std::to_string(i % 8 + 1) + ")");
            EXPECT_EQ(f["options"]["actions"][0]["kind"], "pedit");
            EXPECT_FALSE(f["options"].contains("#text")) << f.dump();
        }
    }
}

// Only u32 and basic filters have their text options read into fields; the
// text of another kind is no ematch.
TEST(TcDialect, TextOptionsOfOtherKindsAreNoEmatch)
{
    const std::vector<tcdialect::Json> filters = tcdialect::filter_nodes(tcdialect::filter_answer(
        R"([{"protocol":"ip","pref":1,"kind":"fw","options":{"#text":"handle 0x5 classid 1:5"}}])"));
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_FALSE(filters[0]["options"].contains("ematch")) << filters[0].dump();
    EXPECT_FALSE(filters[0]["options"].contains("handle")) << filters[0].dump();
}

// Every \u escape becomes its UTF-8 bytes, a pair of halves one character;
// blanks between values count for nothing.
TEST(TcDialect, EscapesBecomeTheirCharacters)
{
    const tcdialect::Json read =
        tcdialect::read_json(" [ \"\\u0041\\u00e9\\u20ac\\ud83d\\ude00\\n\" ,\t\r\n\"b\" ] \n");
    ASSERT_TRUE(read.is_array());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], "A\u00e9\u20ac\U0001F600\n");
    EXPECT_EQ(read[1], "b");
}

// A basic filter's ematch is its text lines joined by one space, without the
// blanks tc puts around them.
TEST(TcDialect, BasicEmatchLosesTheBlanksAroundItsLines)
{
    const std::vector<tcdialect::Json> filters = tcdialect::filter_nodes(tcdialect::filter_answer(
        R"([{"protocol":"ip","pref":1,"kind":"basic","options":{"#text":"handle 0x1 \n  meta(priority eq 1) \t \n\tand meta(mark eq 2)\t"}}])"));
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0]["options"]["ematch"], "meta(priority eq 1) and meta(mark eq 2)");
}

// clang-format off
TEST(TcDialect, ReadsJsonAsTcWritesIt)
{
    struct Case {
        const char *name;
        std::string text;
        std::string json;  // as read, dumped
    };
    const Case cases[] = {
        {"escapes", R"(["a\"b\\c\/d\n\t", "\u00e9\u20ac", "\ud83d\ude00"])",
         "[\"a\\\"b\\\\c/d\\n\\t\",\"\xc3\xa9\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]"},
        {"numbers of every kind", "[0, 18446744073709551615, -4, -9223372036854775808, 1.5, 2e3]",
         "[0,18446744073709551615,-4,-9223372036854775808,1.5,2000.0]"},
        {"empty ones and words", " [ {}, [], true, false, null ] \n", "[{},[],true,false,null]"},
        {"keys in tc's order", R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
        {"a backslash that ends a string", R"(["a\\","b"])", R"(["a\\","b"])"},
        {"every match key, in order", R"({"match":1,"x":0,"match":2})", R"({"x":0,"matches":[1,2]})"},
        {"text between members, with or without a comma",
         "{\"a\":1 some words ,\"b\":2 more\n  lines\"c\":3}",
         R"({"a":1,"#text":"some words\nmore\n  lines","b":2,"c":3})"},
        {"text as the whole object", "{fh 800: ht divisor 1 }", R"({"#text":"fh 800: ht divisor 1"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tcdialect::read_json(c.text).dump(), c.json);
    }
}

// Hostile text: refused with what it was and where, never rounded or
// clamped, never read past its end (the sanitizer builds hold the last).
TEST(TcDialect, HostileTextIsRefusedWithWhatItWas)
{
    const std::string deep(40, '[');
    struct Case {
        const char *name;
        std::string qdiscs, classes;
        std::string says;
    };
    const std::string tbf = R"([{"kind":"tbf","handle":"2:","root":true,"options":)";
    const Case cases[] = {
        {"an escaped quote before deep nesting", R"([{"kind":"a\")" + deep, "[]",
         "tc qdisc show gave no JSON (a string that does not end at its end)"},
        {"deep nesting after an escaped quote", R"([{"kind":"a\"b","x":)" + deep, "[]",
         "tc qdisc show gave no JSON (nesting deeper than 32 levels at byte 50)"},
        {"a 20-digit number", tbf + R"({"rate":99999999999999999999}}])", "[]",
         "tc reported a number 99999999999999999999 at byte 59, out of range"},
        {"a negative number beyond 64 bits", tbf + R"({"mpu":-9223372036854775809}}])", "[]",
         "tc reported a number -9223372036854775809 at byte 58, out of range"},
        {"a rate beyond 64 bits as bytes/s", tbf + R"({"rate":18446744073709551615}}])", "[]",
         "tc reported a rate of 18446744073709551615 bytes/s, out of range"},
        {"a rate beyond 64 bits as text", "[]",
         "class htb 2:1 root rate 18446744073709551616000bit ceil 1Mbit",
         "tc reported a rate of 18446744073709551616000bit, out of range"},
        {"a burst beyond 64 bits as text", "[]",
         "class htb 2:1 root rate 10Mbit ceil 10Mbit burst 18446744073709551616b",
         "tc reported a burst of 18446744073709551616b, out of range"},
        {"a counter beyond 64 bits as text", "[]",
         "class htb 2:1 root rate 10Mbit ceil 10Mbit\n Sent 18446744073709551616 bytes 1 pkt (dropped 0, overlimits 0 requeues 0)",
         "tc reported a counter of 18446744073709551616, out of range"},
        {"a fraction longer than any number", tbf + R"({"latency":0.)" + std::string(70, '0') + "1}}]", "[]",
         "tc reported a number of 73 characters at byte 62, out of range"},
        {"a class line that ends in a word that takes a value", "[]",
         "class htb 2:1 root rate 10Mbit ceil", "tc reported a class line that ends in ceil with no value"},
        {"a \\u escape cut short", R"(["\u12)", "[]",
         "tc qdisc show gave no JSON (a \\u escape that does not end at byte 4)"},
        {"half a surrogate pair", R"(["\ud83d"])", "[]",
         "tc qdisc show gave no JSON (a \\u escape of half a character at byte 8)"},
        {"a low half first", R"(["\udc00\udc00"])", "[]",
         "tc qdisc show gave no JSON (a \\u escape of half a character at byte 8)"},
        {"a high half before no low half", R"(["\ud83d\ue000"])", "[]",
         "tc qdisc show gave no JSON (a \\u escape of half a character at byte 14)"},
        {"an unknown escape", R"(["\x41"])", "[]",
         "tc qdisc show gave no JSON (an escape \\x at byte 3)"},
        {"a lone minus", "[-]", "[]", "tc qdisc show gave no JSON (a '-' of no number at byte 2)"},
        {"text after the answer", "[] []", "[]", "tc qdisc show gave no JSON (text after the answer at byte 3)"},
        {"an object that does not end", R"([{"kind":"tbf")", "[]",
         "tc qdisc show gave no JSON (an object that does not end at its end)"},
        {"a class answer that is not JSON", "[]", "[{\"class\":",
         "tc class show gave no JSON (no value at its end)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LiveRead read = jxqosctl::read_tc_answers("eth0", c.qdiscs, c.classes, "[]");
        EXPECT_TRUE(read.objects.empty());
        EXPECT_EQ(read.error, c.says);
    }
}
// clang-format on

}  // namespace
