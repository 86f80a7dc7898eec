// SPDX-License-Identifier: MIT
// The model's tree: the order and shapes of a device's objects, every name
// tc or the caller gave quoted as dot reads it, so a quote or a backslash in
// one cannot end its string.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/objects.h"
#include "model/tree.h"
#include "out.h"

namespace {

using jxqosctl::DeviceObjects;
using jxqosctl::TcObject;

TEST(TreeDot, QuotesAndBackslashesInNamesAreEscaped)
{
    TcObject root;
    root.dev = R"(e"t\h0)";
    root.object = "qdisc";
    root.kind = "tbf";
    root.handle = "2:";
    root.parent = "root";
    std::string text;
    {
        jxqosctl::Out out(text);
        jxqosctl::print_dot(out, R"(plan "x" \ y)", {DeviceObjects{root.dev, {root}}});
        out.flush();
    }
    EXPECT_NE(text.find(R"("e\"t\\h0")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(plan \"x\" \\ y)"), std::string::npos) << text;
    EXPECT_EQ(text.find(R"("e"t)"), std::string::npos) << text;
    EXPECT_EQ(text.find(", shape="), std::string::npos) << "a qdisc is a box: " << text;
}

// Classes are ellipses and filters notes, qdiscs the default box.
TEST(TreeDot, EachObjectHasTheShapeOfItsKind)
{
    TcObject qdisc, klass, filter;
    qdisc.dev = klass.dev = filter.dev = "eth0";
    qdisc.object = "qdisc";
    qdisc.kind = "htb";
    qdisc.handle = "2:";
    qdisc.parent = "root";
    klass.object = "class";
    klass.kind = "htb";
    klass.handle = "2:1";
    klass.parent = "root";
    filter.object = "filter";
    filter.kind = "u32";
    filter.parent = "2:";
    std::string text;
    {
        jxqosctl::Out out(text);
        jxqosctl::print_dot(out, "t", {DeviceObjects{"eth0", {qdisc, klass, filter}}});
        out.flush();
    }
    auto count = [&text](const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("shape=ellipse"), 1u) << text;
    EXPECT_EQ(count("shape=note"), 1u) << text;
    EXPECT_EQ(count(", shape="), 2u) << "the qdisc is the default box: " << text;
}

TcObject object(const char *object, const char *kind, const char *handle, const char *parent)
{
    TcObject o;
    o.dev = "eth0";
    o.object = object;
    o.kind = kind;
    o.handle = handle;
    o.parent = parent;
    return o;
}

// A filter hangs under the qdisc it names as its parent, or under a clsact
// by its hook; a class under the qdisc of its major, a qdisc under the class
// it names; what hangs nowhere comes last, on its own.
TEST(TreeOrder, EachObjectHangsUnderItsOwnParentOnly)
{
    const std::vector<TcObject> objects = {
        object("filter", "u32", "", "9:"),
        object("qdisc", "tbf", "2:", "root"),
        object("qdisc", "clsact", "ffff:", "ffff:fff1"),
        object("filter", "basic", "", "ffff:fff3"),
        object("filter", "u32", "", "2:"),
        object("class", "htb", "2:1", "root"),
        object("qdisc", "fq_codel", "10:", "2:1"),
    };
    std::vector<std::pair<const TcObject *, int>> got;
    for (const jxqosctl::TreeEntry &e : jxqosctl::tree_order(objects))
        got.emplace_back(e.object, e.depth);
    const std::vector<std::pair<const TcObject *, int>> want = {
        {&objects[1], 0}, {&objects[4], 1}, {&objects[5], 1}, {&objects[6], 2},
        {&objects[2], 0}, {&objects[3], 1}, {&objects[0], 0},
    };
    EXPECT_EQ(got, want);
}

// A filter's title has its priority and protocol only when tc gave one, and
// its hook by name.
TEST(TreeOrder, FilterTitles)
{
    TcObject f = object("filter", "u32", "", "2:");
    EXPECT_EQ(jxqosctl::object_title(f), "filter u32 parent 2:");
    f.pref = 3;
    f.protocol = "ip";
    EXPECT_EQ(jxqosctl::object_title(f), "filter u32 pref 3 ip parent 2:");
    f.parent = "ffff:fff3";
    EXPECT_EQ(jxqosctl::object_title(f), "filter u32 pref 3 ip egress");
}

// A filter's actions as tc's answer gives them, of any type: each shows what
// can be read of it, and none ends the tool.
TEST(ObjectText, ActionsOfAnyTypeAreShownNotThrown)
{
    const struct {
        const char *actions;
        const char *shown;
    } cases[] = {
        {R"([7])", "action ?"},
        {R"(["gact"])", "action ?"},
        {R"([{"kind":"gact","stats":3}])", "action gact"},
        {R"([{"kind":"gact","control_action":5,"stats":{"packets":"x"}}])", "action gact (0 pkt)"},
        {R"([{"kind":"gact","control_action":{"type":"pass"},"stats":{"packets":4}}])",
         "action gact pass (4 pkt)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.actions);
        TcObject filter;
        filter.object = "filter";
        filter.kind = "u32";
        filter.options = jxqosctl::Json::object();
        filter.options["actions"] = jxqosctl::Json::parse(c.actions);
        std::string text;
        ASSERT_NO_THROW(text = jxqosctl::options_text(filter));
        EXPECT_EQ(text, c.shown);
    }
}

}  // namespace
