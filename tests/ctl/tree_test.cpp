// SPDX-License-Identifier: MIT
// The Graphviz graph of a tree: every name tc or the caller gave is quoted
// as dot reads it, so a quote or a backslash in one cannot end its string.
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
}

}  // namespace
