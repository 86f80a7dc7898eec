// jxqosctl: drives libjxqos by hand on the router, and shows on a development
// machine which scripts and tc commands a call would write and run.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "calls.h"
#include "logger.h"
#include "options.h"
#include "plan.h"
#include "platforms.h"
#include "report.h"

#ifndef JXQOSCTL_VERSION
#error "the build sets JXQOSCTL_VERSION"
#endif

namespace jxqosctl {
namespace {

constexpr const char *kHelp =
    "Usage: jxqosctl setup|change|flush [CALL OPTIONS]    call libjxqos here\n"
    "       jxqosctl plan setup|change|flush [CALL OPTIONS] [--platform P] [--json]\n"
    "       jxqosctl plan matrix --platform NAME [CALL OPTIONS] [--json]\n"
    "       jxqosctl --help | --version\n"
    "\n"
    "A plan runs the library in private namespaces, with a tmpfs on /var and a tc\n"
    "that only records, and prints every script with its lines, every teardown\n"
    "command, the logged records and the result. The matrix runs a setup for each\n"
    "line type 0-11 and egress/ingress variant 0-3 and lists the scripts of each.\n"
    "\n"
    "Call options (a device left out is NULL, a number 0):\n"
    "  --line-type N --egress-variant V --ingress-variant V\n"
    "  --egress-dev IF --hw-dev IF --ingress-dev IF\n"
    "  --egress-rate KBIT --egress-overhead BYTES\n"
    "  --ingress-rate KBIT --ingress-overhead BYTES        (not for flush)\n"
    "  --wan-queue id=N,prio=N,weight=N[,aqm][,default]    (repeatable, in order)\n"
    "  --ingress-queue id=N,prio=N,weight=N[,aqm][,default]\n"
    "  --guest-v4 PREFIX --guest-v6 PREFIX\n"
    "Platforms: generic airoha brcm dakota grx isisc nss ppe rev_a rev_b rev_c\n"
    "Matrix defaults: devices eth0, hw0, ifb0; rates 10000 and 50000 kbit/s,\n"
    "  overheads 18; one queue id=1,prio=1,weight=80,default in each list.\n"
    "Exit: 0 the export returned 0 and nothing was logged, 1 otherwise,\n"
    "  2 a refused command line, 3 no private namespaces for a plan.\n";

// Calls the library for real: the queues, the guest prefixes, the export.
int call_library(const Invocation &inv)
{
    bool add_failed = false;
    load_call_state(inv.call, [&](QueueListName list, const QueueSpec &q, int result) {
        if (result == 0)
            return;
        add_failed = true;
        const char *name =
            list == QueueListName::wan ? "jxqos_wanqueues_add" : "jxqos_ingqueues_add";
        std::fprintf(stderr, "jxqosctl: %s(%u, %u, %u, %d, %d) returned %d\n", name, q.id, q.prio,
                     q.weight, q.aqm ? 1 : 0, q.is_default ? 1 : 0, result);
    });
    const int result = call_export(inv.exported, inv.call);
    const int records = logged_records();
    if (records == 0)
        std::printf("%s returned %d, nothing logged\n", export_name(inv.exported), result);
    else
        std::printf("%s returned %d, %d record%s logged\n", export_name(inv.exported), result,
                    records, records == 1 ? "" : "s");
    return result == 0 && records == 0 && !add_failed ? kExitOk : kExitFailed;
}

std::optional<PlanRun> run_or_explain(const std::vector<PlannedCall> &calls,
                                      const std::optional<Environment> &env, int &exit_code)
{
    const std::optional<std::string> recorder = recorder_directory();
    if (!recorder) {
        std::fprintf(stderr, "jxqosctl: cannot plan: the recorder tc is not installed beside "
                             "jxqosctl (recorder/tc or " JXQOSCTL_LIBEXEC_RELATIVE "/tc)\n");
        exit_code = kExitNoPlan;
        return std::nullopt;
    }
    PlanRun plan = run_plan(calls, env, *recorder);
    if (plan.no_namespace) {
        std::fprintf(stderr,
                     "jxqosctl: cannot plan: a plan needs a private mount namespace (root, or "
                     "user namespaces): %s\n",
                     plan.no_namespace->c_str());
        exit_code = kExitNoPlan;
        return std::nullopt;
    }
    if (plan.error) {
        std::fprintf(stderr, "jxqosctl: cannot plan: %s\n", plan.error->c_str());
        exit_code = kExitNoPlan;
        return std::nullopt;
    }
    return plan;
}

PlatformChoice platform_choice(const Invocation &inv, std::optional<Environment> &child_env)
{
    PlatformChoice choice{inv.platform, {}};
    if (inv.platform) {
        child_env = platform_environment(*inv.platform);
        choice.environment = *child_env;
    } else {
        for (const char *name : {"HULENV_HWREVISION", "JXCONF_QOS_ENGINE"}) {
            const char *value = std::getenv(name);
            choice.environment.emplace_back(
                name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    return choice;
}

int plan_one(const Invocation &inv)
{
    std::optional<Environment> env;
    const PlatformChoice choice = platform_choice(inv, env);
    const std::vector<PlannedCall> calls{{inv.exported, inv.call}};
    int exit_code = kExitOk;
    const std::optional<PlanRun> plan = run_or_explain(calls, env, exit_code);
    if (!plan)
        return exit_code;
    const CallTrace &trace = plan->calls.front();
    if (inv.json)
        print_plan_json(std::cout, choice, calls.front(), trace);
    else
        print_plan(std::cout, choice, calls.front(), trace);
    return trace.exit_status();
}

int plan_matrix(const Invocation &inv)
{
    std::optional<Environment> env;
    const PlatformChoice choice = platform_choice(inv, env);
    const std::vector<PlannedCall> calls = matrix_calls(inv.call);
    int exit_code = kExitOk;
    const std::optional<PlanRun> plan = run_or_explain(calls, env, exit_code);
    if (!plan)
        return exit_code;
    if (inv.json)
        print_matrix_json(std::cout, choice, inv.call, calls, plan->calls);
    else
        print_matrix(std::cout, choice, inv.call, calls, plan->calls);
    for (const CallTrace &trace : plan->calls)
        exit_code = std::max(exit_code, trace.exit_status());
    return exit_code;
}

}  // namespace
}  // namespace jxqosctl

int main(int argc, char **argv)
{
    using namespace jxqosctl;
    const ParseResult parsed = parse_command_line(argc, argv);
    if (!parsed.invocation) {
        std::fprintf(stderr, "jxqosctl: %s\n", parsed.error.c_str());
        return kExitUsage;
    }
    const Invocation &inv = *parsed.invocation;
    int exit_code = kExitOk;
    switch (inv.mode) {
    case Mode::help:
        std::fputs(kHelp, stdout);
        break;
    case Mode::version:
        std::printf("jxqosctl %s\n", JXQOSCTL_VERSION);
        break;
    case Mode::call:
        exit_code = call_library(inv);
        break;
    case Mode::plan:
        exit_code = plan_one(inv);
        break;
    case Mode::matrix:
        exit_code = plan_matrix(inv);
        break;
    }
    std::cout.flush();
    return exit_code;
}
