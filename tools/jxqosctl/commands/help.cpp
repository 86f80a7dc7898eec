// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string_view>

#include "commands/commands.h"
#include "commands/table.h"

#ifndef JXQOSCTL_VERSION
#error "the build sets JXQOSCTL_VERSION"
#endif

namespace jxqosctl {
namespace {

// Prints the tool's help and version straight to stdout through stdio, and returns kExitOk either
// way. The usage is put together from fixed text around the synopses of the command table, while
// the help of one command comes whole from command_help. kPlans, fixed at build time, picks the
// plan text shown and, through built_here, keeps plan out of the list in a build that plans
// nothing.
constexpr bool kPlans = JXQOSCTL_PLANS != 0;

// The usage around the table's synopses: one screen of 24 lines at most.
constexpr const char *kUsageHead =
    "Usage: jxqosctl [-j] [-s] [-q] COMMAND [OPTIONS]   (--help, --version)\n";
constexpr const char *kPrefixes =
    "Commands and options take a unique prefix, options --opt=value too.\n";
constexpr const char *kPlanText =
    "plan runs the library in private namespaces on a tmpfs /var with a tc that\n"
    "only records; --check tries its scripts on this kernel's tc on veth devices;\n"
    "plan matrix --platform NAME runs line types 0-11 and variants 0-3.\n";
constexpr const char *kNoPlanText =
    "This is the router's jxqosctl: plan and verify setup run on the machine\n"
    "that builds the firmware.\n";
constexpr const char *kUsageTail =
    "status shows the state and live tree of each device (dev IF, IF, --dev, or\n"
    "those with scripts under /var); verify holds them against the scripts.\n"
    "Call options (a device left out is NULL, a number 0):\n"
    "  --line-type N --egress-variant V --ingress-variant V\n"
    "  --egress-dev IF --hw-dev IF --ingress-dev IF\n"
    "  --egress-rate KBIT --egress-overhead BYTES\n"
    "  --ingress-rate KBIT --ingress-overhead BYTES        (not for flush)\n"
    "  --wan-queue id=N,prio=N,weight=N[,aqm][,default]    (repeatable, in order)\n"
    "  --ingress-queue id=N,prio=N,weight=N[,aqm][,default]\n"
    "  --guest-v4 PREFIX --guest-v6 PREFIX\n"
    "Exit: 0 success, a match, all shaped; 1 a failed call or one that wrote nothing,\n"
    "  no match, not shaped; 2 a refused line; 3 no plan, no tc, unknown.\n";

// Whether this build runs the command at all.
bool built_here(const CommandDoc &command)
{
    // Only plan drops out: verify stays, since it can still hold the kernel against the scripts
    // under /var.
    return kPlans || std::string_view(command.name) != "plan";
}

// With plans the lines add up to 1 + 7 + 1 + 3 + 12 = 24, the whole screen, so a line added
// anywhere needs one taken out; without plans they are 1 + 6 + 1 + 2 + 12 = 22.
void print_usage()
{
    std::fputs(kUsageHead, stdout);
    for (const CommandDoc &c : command_docs()) {
        if (built_here(c))
            std::printf("  jxqosctl %s\n", c.synopsis);
    }
    std::fputs(kPrefixes, stdout);
    std::fputs(kPlans ? kPlanText : kNoPlanText, stdout);
    std::fputs(kUsageTail, stdout);
}

}  // namespace

// find_command compares whole names, so a prefix has to be resolved before it gets here; an empty
// or unknown name falls through to the usage.
int run_help(const Invocation &inv)
{
    const CommandDoc *command = find_command(inv.help_command);
    if (command != nullptr && !built_here(*command))
        std::printf("jxqosctl %s: not in this build. %s", command->name, kNoPlanText);
    else if (command != nullptr)
        std::fputs(command_help(*command).c_str(), stdout);
    else
        print_usage();
    return kExitOk;
}

int run_version(const Invocation &)
{
    std::printf("jxqosctl %s\n", JXQOSCTL_VERSION);
    return kExitOk;
}

}  // namespace jxqosctl
