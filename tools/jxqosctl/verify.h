// What the library meant, from the scripts it ran, held against what the
// kernel holds; and the live state of devices as status shows it.
#ifndef JXQOSCTL_VERIFY_H
#define JXQOSCTL_VERIFY_H

#include <ostream>
#include <string>
#include <vector>

#include "kernel/reader.h"
#include "model/scripts.h"
#include "model/tree.h"

namespace jxqosctl {

struct ScriptText {
    std::string path;
    std::string text;
    std::string dev;      // the device its path names, kept even when it makes nothing
    std::string refused;  // why it was not read (then it is no intent)
};

// The objects the scripts make when run in the given order: adds make,
// changes rewrite, "filter del" removes. Lines of no known shape are errors.
struct Intent {
    std::vector<DeviceObjects> devices;
    std::vector<std::string> errors;  // "PATH line N: line of no known shape: '...'"
    std::vector<ScriptText> scripts;
};
Intent intent_from_scripts(const std::vector<ScriptText> &scripts);

// Exit 0 only when every object the intent makes is on the kernel as made
// and at least one was compared; 1 on any difference, an error of the intent
// or an unreadable device; 3 when tc cannot be run or does not answer.
int verify(std::ostream &out, const Intent &intent, const std::string &source, bool json);

struct StatusOptions {
    std::vector<std::string> devices;  // none: every device with a script under /var
    bool json = false;
    bool dot = false;
    unsigned watch_seconds = 0;
};
// Each device with its state first: shaped (the live tree is what its
// scripts made), drifted (it differs), not shaped (only the kernel's
// defaults), no scripts (a tree, but nothing under /var says what it should
// be). Exit 0, or 1 when a device or tc cannot be read.
// The state of a device as status names it.
std::string device_state(const std::vector<TcObject> &expected, const std::vector<TcObject> &live);

int status(std::ostream &out, std::ostream &err, const StatusOptions &options);

}  // namespace jxqosctl

#endif
