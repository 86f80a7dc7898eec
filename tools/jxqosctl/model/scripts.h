/* SPDX-License-Identifier: MIT */
// The scripts the library left under /var, read only where the library
// would have written through them.
#ifndef JXQOSCTL_MODEL_SCRIPTS_H
#define JXQOSCTL_MODEL_SCRIPTS_H

#include <string>
#include <vector>

#include "model/tc_line.h"

namespace jxqosctl {

// The devices with a script of the library's kinds under dir (lock files and
// other files are left alone), sorted.
std::vector<std::string> script_devices(const std::string &dir = "/var");

// Whether a call of the library holds the device, or was killed holding it.
enum class CallHold { none, under_way, killed };
CallHold call_hold(const std::string &dev, const std::string &dir = "/var");

struct ScriptFile {
    std::string path;
    std::string dev;
    const tcline::ScriptKind *kind;
    std::string text;
    std::string refused;  // why it was not read: not a file the library writes through
};
// The scripts of one device under dir, in the order they were last written.
// A file the library would not write through (a symlink, another user's, of
// more than one name, a mode beyond 0644) is named with why, never read, and
// so is every script of a device whose last call did not end.
std::vector<ScriptFile> device_scripts(const std::string &dev, const std::string &dir = "/var");

}  // namespace jxqosctl

#endif
