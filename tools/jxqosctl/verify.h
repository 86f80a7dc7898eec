// What the library meant, from the scripts it ran, held against what the
// kernel holds; and the live state of devices as status shows it.
#ifndef JXQOSCTL_VERIFY_H
#define JXQOSCTL_VERIFY_H

#include <ostream>
#include <string>
#include <vector>

#include "live.h"
#include "tree.h"

namespace jxqosctl {

struct ScriptText {
    std::string path;
    std::string text;
};

// The objects the scripts make when run in the given order: adds make,
// changes rewrite, "filter del" removes. Lines of no known shape are errors.
struct Intent {
    std::vector<DeviceObjects> devices;
    std::vector<std::string> errors;  // "PATH line N: line of no known shape: '...'"
    std::vector<ScriptText> scripts;
};
Intent intent_from_scripts(const std::vector<ScriptText> &scripts);

// Exit 0 when the kernel holds what the intent says, 1 on any difference or
// an unreadable device, 3 when tc cannot be run.
int verify(std::ostream &out, const Intent &intent, const std::string &source, bool json);

struct StatusOptions {
    std::vector<std::string> devices;  // none: every device with a script under /var
    bool json = false;
    bool dot = false;
    unsigned watch_seconds = 0;
};
// Exit 0, or 1 when a device or tc cannot be read.
int status(std::ostream &out, std::ostream &err, const StatusOptions &options);

}  // namespace jxqosctl

#endif
