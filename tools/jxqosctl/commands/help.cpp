// SPDX-License-Identifier: MIT
#include <cstdio>

#include "commands/commands.h"
#include "commands/table.h"

#ifndef JXQOSCTL_VERSION
#error "the build sets JXQOSCTL_VERSION"
#endif

namespace jxqosctl {
namespace {

constexpr const char *kHelp =
    "Usage: jxqosctl COMMAND [OPTIONS]   (--help, --version; help COMMAND)\n"
    "Call the library here:  setup|change|flush CALL-OPTIONS\n"
    "Plan, touching nothing: plan setup|change|flush CALL-OPTIONS [--platform P]\n"
    "                          [--json | --format dot] [--check]\n"
    "                        plan matrix --platform NAME [CALL-OPTIONS] [--json]\n"
    "Look at the kernel:     status [[dev] IF]... [-j|-q|--format dot] [--watch S]\n"
    "                        verify [--from-scripts | setup CALL-OPTIONS] [--dev IF]\n"
    "plan runs the library in private namespaces on a tmpfs /var with a tc that\n"
    "only records; --check tries its scripts on this kernel's tc on veth devices.\n"
    "status shows the live qdiscs, classes and filters with counters (--dev, or the\n"
    "devices with scripts under /var); verify holds them against those scripts or\n"
    "a plan of the setup given. The matrix runs line types 0-11, variants 0-3.\n"
    "Call options (a device left out is NULL, a number 0):\n"
    "  --line-type N --egress-variant V --ingress-variant V\n"
    "  --egress-dev IF --hw-dev IF --ingress-dev IF\n"
    "  --egress-rate KBIT --egress-overhead BYTES\n"
    "  --ingress-rate KBIT --ingress-overhead BYTES        (not for flush)\n"
    "  --wan-queue id=N,prio=N,weight=N[,aqm][,default]    (repeatable, in order)\n"
    "  --ingress-queue id=N,prio=N,weight=N[,aqm][,default]\n"
    "  --guest-v4 PREFIX --guest-v6 PREFIX   --platform: generic airoha brcm dakota\n"
    "  grx isisc nss ppe rev_a rev_b rev_c (matrix: devices eth0 hw0 ifb0, 10000/\n"
    "  50000 kbit/s, overhead 18, one default queue per list unless given)\n"
    "Exit: 0 success, a match, all shaped; 1 a failed call or one that wrote nothing,\n"
    "  no match, not shaped; 2 a refused line; 3 no plan, no tc or no answer.\n";

}  // namespace

int run_help(const Invocation &inv)
{
    if (const CommandDoc *command = find_command(inv.help_command))
        std::fputs(command_help(*command).c_str(), stdout);
    else
        std::fputs(kHelp, stdout);
    return kExitOk;
}

int run_version(const Invocation &)
{
    std::printf("jxqosctl %s\n", JXQOSCTL_VERSION);
    return kExitOk;
}

}  // namespace jxqosctl
