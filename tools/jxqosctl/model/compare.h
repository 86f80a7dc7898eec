/* SPDX-License-Identifier: MIT */
// What the library meant, from the scripts it ran, held against what the
// kernel holds: the findings of verify and the state of status, the same
// comparison for both.
#ifndef JXQOSCTL_MODEL_COMPARE_H
#define JXQOSCTL_MODEL_COMPARE_H

#include <map>
#include <string>
#include <vector>

#include "model/objects.h"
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

struct FieldDiff {
    std::string name;
    std::string expected;
    std::string live;
};

struct Finding {
    std::string status;  // present, missing, different, extra, not checkable, caller's
    const TcObject *expected = nullptr;
    const TcObject *live = nullptr;
    std::vector<FieldDiff> fields;
    std::string note;
};

// A finding that keeps the kernel from holding what was meant.
bool counts(const Finding &f);

// Every expected object present, missing or different, then what the kernel
// holds beyond them: extra, or the caller's ingress path. kinds_here, when
// given, caches which kinds this kernel can make, for the notes of missing
// objects; without it there are no such notes (and no probe).
std::vector<Finding> compare(const std::vector<TcObject> &expected,
                             const std::vector<TcObject> &live,
                             std::map<std::string, bool> *kinds_here);
Json finding_json(const Finding &f);

// The state of a device as status names it (shaped, partial, drifted, not
// shaped or no scripts) and why, when it is not shaped.
struct DeviceState {
    std::string state;
    std::string why;
};
DeviceState device_state(const std::vector<TcObject> &expected, const std::vector<TcObject> &live);

}  // namespace jxqosctl

#endif
