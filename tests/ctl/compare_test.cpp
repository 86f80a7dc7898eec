// SPDX-License-Identifier: MIT
// What the scripts meant held against what tc answered: the values the
// kernel keeps in its own units, and what of the ingress hook is the
// caller's.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/reader.h"
#include "model/compare.h"

namespace {

using jxqosctl::Finding;
using jxqosctl::TcObject;

std::string answer(const std::string &generation, const std::string &name)
{
    std::ifstream in(std::string(TC_ANSWERS_DIR) + "/" + generation + "/" + name);
    EXPECT_TRUE(in) << generation << "/" << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<TcObject> intent_of(const std::string &script)
{
    const jxqosctl::Intent intent =
        jxqosctl::intent_from_scripts({{"/var/tc-jxlive0.setup", script, "jxlive0", ""}});
    EXPECT_TRUE(intent.errors.empty()) << intent.errors.front();
    return intent.devices.empty() ? std::vector<TcObject>{} : intent.devices.front().objects;
}

// "status key field expected->live", one a finding.
std::vector<std::string> findings_text(const std::vector<Finding> &findings)
{
    std::vector<std::string> out;
    for (const Finding &f : findings) {
        const TcObject &o = f.expected != nullptr ? *f.expected : *f.live;
        std::string text = f.status + " " + o.key();
        for (const jxqosctl::FieldDiff &d : f.fields)
            text += " " + d.name + " " + d.expected + "->" + d.live;
        out.push_back(text);
    }
    return out;
}

// tc 6.15 works a tbf's latency back from the byte limit it keeps: 50ms at
// 10090kbit comes back as 49999 µs. That is the same latency; one off by
// more than tc rounds is not.
TEST(Compare, TbfLatencyIsComparedWithinTcsRounding)
{
    const std::vector<TcObject> expected = intent_of(
        "qdisc add dev jxlive0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 4800 "
        "mtu 1600 mpu 64 rate 10090kbit\n");
    const std::string rounded = answer("tc-6.15", "qdisc_tbf_latency");
    struct Case {
        const char *name;
        std::string qdiscs;
        std::vector<std::string> findings;
    };
    std::string off = rounded;
    off.replace(off.find("49999"), 5, "49900");
    const Case cases[] = {
        {"as tc 6.15 rounds it", rounded, {"present qdisc 2:"}},
        {"a tenth of a millisecond off", off, {"different qdisc 2: latency 50000->49900"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const jxqosctl::LiveRead live = jxqosctl::read_tc_answers("jxlive0", c.qdiscs, "[]", "[]");
        ASSERT_TRUE(live.error.empty()) << live.error;
        EXPECT_EQ(findings_text(jxqosctl::compare(expected, live.objects, nullptr)), c.findings);
    }
}

// The caller's ingress qdisc on jxlive0, as tc lists it.
TcObject caller_ingress()
{
    TcObject ingress;
    ingress.dev = "jxlive0";
    ingress.object = "qdisc";
    ingress.kind = "ingress";
    ingress.handle = "ffff:";
    ingress.parent = "ffff:fff1";
    return ingress;
}

// The caller's ingress path is an ingress qdisc with a u32 redirect on it.
// A clsact qdisc holds the same handle but is no part of it: extra, beside
// the redirect or without one.
TEST(Compare, AClsactBesideTheCallersRedirectIsExtra)
{
    const std::vector<TcObject> expected = intent_of(
        "qdisc add dev jxlive0 handle 2:0 parent ffff:ffff tbf latency 50ms burst 4800 "
        "mtu 1600 mpu 64 rate 10090kbit\n");
    const jxqosctl::LiveRead tbf =
        jxqosctl::read_tc_answers("jxlive0", answer("tc-6.15", "qdisc_tbf_latency"), "[]", "[]");
    jxqosctl::LiveRead redirect =
        jxqosctl::read_tc_answers("jxlive0", "[]", "[]", answer("tc-6.15", "filter_redirect"));
    ASSERT_TRUE(tbf.error.empty() && redirect.error.empty()) << tbf.error << redirect.error;
    TcObject mirred = redirect.objects.back();
    mirred.parent = "ffff:";
    const TcObject ingress = caller_ingress();
    TcObject clsact = ingress;
    clsact.kind = "clsact";
    struct Case {
        const char *name;
        std::vector<TcObject> hook;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"the ingress qdisc and its redirect",
         {ingress, mirred},
         {"present qdisc 2:", "caller's qdisc ffff:", "caller's filter ffff: pref 49152 all"}},
        {"a clsact beside the redirect",
         {clsact, mirred},
         {"present qdisc 2:", "extra qdisc ffff:", "caller's filter ffff: pref 49152 all"}},
        {"a clsact alone", {clsact}, {"present qdisc 2:", "extra qdisc ffff:"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TcObject> live = tbf.objects;
        live.insert(live.end(), c.hook.begin(), c.hook.end());
        EXPECT_EQ(findings_text(jxqosctl::compare(expected, live, nullptr)), c.findings);
    }
}

// A redirect whose device was deleted is a difference that names it, the
// caller's as well as one the scripts make.
TEST(Compare, ARedirectToADeviceGoneIsADifference)
{
    jxqosctl::LiveRead redirect =
        jxqosctl::read_tc_answers("jxlive0", "[]", "[]", answer("tc-6.15", "filter_redirect"));
    ASSERT_TRUE(redirect.error.empty()) << redirect.error;
    TcObject mirred = redirect.objects.back();
    mirred.parent = "ffff:";
    mirred.gone_target = "*";
    const TcObject ingress = caller_ingress();
    const std::vector<TcObject> live = {ingress, mirred};  // the findings point into it
    const std::vector<Finding> findings = jxqosctl::compare({}, live, nullptr);
    EXPECT_EQ(findings_text(findings),
              (std::vector<std::string>{"caller's qdisc ffff:",
                                        "different filter ffff: pref 49152 all redirect "
                                        "a device->*, no such device"}));
    EXPECT_TRUE(jxqosctl::counts(findings.back()));
    EXPECT_EQ(jxqosctl::device_state({}, live).state, "no scripts");
}

}  // namespace
