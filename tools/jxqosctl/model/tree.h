/* SPDX-License-Identifier: MIT */
// The qdisc -> class -> child qdisc tree of a device, with the filters under
// the qdisc or hook they hang on; as indented text, JSON and a Graphviz graph.
#ifndef JXQOSCTL_TREE_H
#define JXQOSCTL_TREE_H

#include "out.h"
#include <string>
#include <vector>

#include "model/objects.h"

namespace jxqosctl {

struct TreeEntry {
    const TcObject *object;
    int depth;
};
// The objects of one device in tree order; what hangs nowhere comes last, at
// depth 0.
std::vector<TreeEntry> tree_order(const std::vector<TcObject> &objects);

// "qdisc tbf 2: root", "class htb 2:1 parent 2:", "filter u32 pref 1 ip parent 2:".
std::string object_title(const TcObject &o);

// The tree as nested JSON: each object with its "children".
Json tree_json(const std::vector<TcObject> &objects);

struct DeviceObjects {
    std::string dev;
    std::vector<TcObject> objects;
};
// One graph, a cluster per device, a node per object (kind, handle, rate).
void print_dot(Out &out, const std::string &title, const std::vector<DeviceObjects> &devices);

}  // namespace jxqosctl

#endif
