/* SPDX-License-Identifier: MIT */
// Which tc kinds this kernel and its tc can make: each tried on a scratch
// veth, in a network namespace of its own so that no device of the
// machine's is touched.
#ifndef JXQOSCTL_KERNEL_KINDS_H
#define JXQOSCTL_KERNEL_KINDS_H

#include <map>
#include <set>
#include <string>

namespace jxqosctl {

// "qdisc prio", "class llq", "filter u32": whether tc and the kernel make it.
struct KindProbe {
    std::map<std::string, bool> available;
    std::string error;  // the probe could not run (no network namespace)
};
// In a child of its own network namespace.
KindProbe probe_kinds(const std::set<std::string> &kinds);
// In this process's network namespace, which must be a scratch one.
std::map<std::string, bool> kinds_made_here(const std::set<std::string> &kinds);

// Unshares the namespaces in flags (CLONE_NEW*), a user namespace as well
// when the caller is not root, in which the caller is then root. On failure
// names the step (unshare_step when unshare itself failed); errno tells why.
const char *unshare_as_root(int flags, const char *unshare_step);

}  // namespace jxqosctl

#endif
