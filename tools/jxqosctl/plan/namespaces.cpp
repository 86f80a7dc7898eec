// SPDX-License-Identifier: MIT
#include "plan/namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

namespace {
// The device of the tmpfs this process put on /var, or 0 while there is none.
dev_t private_var_device = 0;
}  // namespace

const char *mount_private_var()
{
    struct stat before {};
    if (stat("/var", &before) != 0)
        return "stat /var";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kMakePrivate;
    if (mount("tmpfs", "/var", "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0)
        return "mount tmpfs /var";
    struct stat after {};
    struct statfs fs {};
    if (stat("/var", &after) == 0 && statfs("/var", &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
        after.st_dev != before.st_dev)
        private_var_device = after.st_dev;
    return nullptr;
}

bool var_is_private()
{
    struct stat now {};
    struct statfs fs {};
    return private_var_device != 0 && stat("/var", &now) == 0 && now.st_dev == private_var_device &&
           statfs("/var", &fs) == 0 && fs.f_type == TMPFS_MAGIC;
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
