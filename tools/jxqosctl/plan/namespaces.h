/* SPDX-License-Identifier: MIT */
// The namespaces a plan or a check runs in: the steps that both take.
#ifndef JXQOSCTL_NAMESPACES_H
#define JXQOSCTL_NAMESPACES_H

#include <string>

namespace jxqosctl {

// Unshares the namespaces in flags (CLONE_NEW*), a user namespace as well
// when the caller is not root, in which the caller is then root. On failure
// names the step (unshare_step when unshare itself failed); errno tells why.
const char *unshare_as_root(int flags, const char *unshare_step);

// Makes every mount private and puts a tmpfs of the namespace's own on /var.
// On failure names the step; errno tells why.
const char *mount_private_var();

// Whether /var is still the tmpfs mount_private_var put there. What empties
// /var asks first: anything else there is the machine's own.
bool var_is_private();

// The refusal for a step of the two above that failed with errno error: what
// that failure means here (otherwise, when it means nothing more particular;
// may be null), then the step and the system's own words.
std::string namespace_failure(const char *step, int error, const char *otherwise);

}  // namespace jxqosctl

#endif
