// SPDX-License-Identifier: MIT
#include "commands/commands.h"

namespace jxqosctl {

int report_failure(Out &out, Out &err, bool json, const char *subject, const std::string &message,
                   int exit_code)
{
    err << "jxqosctl: " << subject << (*subject != '\0' ? ": " : "") << message << '\n';
    // A script reading the JSON gets the same answer as one reading the exit
    // code, never an empty document.
    if (json)
        out << dump_json(Json{{"error", message}, {"exit_code", exit_code}}) << '\n';
    return exit_code;
}

}  // namespace jxqosctl
