// SPDX-License-Identifier: MIT
#include "plan/namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace jxqosctl {
namespace {

constexpr char kMakePrivate[] = "mount --make-rprivate /";

// What a failed step means for the operator. The kernel refuses to change the
// propagation of a path that is not a mount point with EINVAL, whoever asks:
// that is a chroot whose root was never mounted, not a lack of privileges.
struct NamespaceCause {
    const char *step;
    int error;
    const char *cause;
};
constexpr NamespaceCause kCauses[] = {
    {kMakePrivate, EINVAL,
     "/ is not a mount point here (a chroot?), so its mounts cannot be made private; run "
     "outside the chroot, or make its root a mount point first (mount --bind DIR DIR)"},
};

}  // namespace

const char *mount_private_var()
{
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kMakePrivate;
    if (mount("tmpfs", "/var", "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0)
        return "mount tmpfs /var";
    return nullptr;
}

std::string namespace_failure(const char *step, int error, const char *otherwise)
{
    const char *cause = otherwise;
    for (const NamespaceCause &known : kCauses)
        if (known.error == error && std::strcmp(known.step, step) == 0)
            cause = known.cause;
    const std::string what = std::string(step) + ": " + std::strerror(error);
    return cause != nullptr ? cause + (": " + what) : what;
}

}  // namespace jxqosctl
