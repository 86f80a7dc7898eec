// jxqosctl: drives libjxqos by hand on the router, and shows on a development
// machine which scripts and tc commands a call would write and run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "calls.h"
#include "plan/check.h"
#include "commands/table.h"
#include "logger.h"
#include "options.h"
#include "plan/plan.h"
#include "platforms.h"
#include "plan/report.h"
#include "result_text.h"
#include "verify.h"

#ifndef JXQOSCTL_VERSION
#error "the build sets JXQOSCTL_VERSION"
#endif

namespace jxqosctl {
namespace {

constexpr const char *kHelp =
    "Usage: jxqosctl COMMAND [OPTIONS]          (--help, --version)\n"
    "Call the library here:  setup|change|flush CALL-OPTIONS\n"
    "Plan, touching nothing: plan setup|change|flush CALL-OPTIONS [--platform P]\n"
    "                          [--json | --format dot] [--check]\n"
    "                        plan matrix --platform NAME [CALL-OPTIONS] [--json]\n"
    "Look at the kernel:     status [--dev IF]... [--json | --format dot] [--watch S]\n"
    "                        verify [--from-scripts | setup CALL-OPTIONS] [--json]\n"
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
    "Exit: 0 success or a match; 1 a failed call, a rejected line or a difference;\n"
    "  2 a refused command line; 3 no namespaces for a plan, no tc to verify/check.\n";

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
        std::fprintf(stderr, "jxqosctl: %s(%u, %u, %u, %d, %d) returned %s\n", name, q.id, q.prio,
                     q.weight, q.aqm ? 1 : 0, q.is_default ? 1 : 0, result_text(result).c_str());
    });
    const int result = call_export(inv.exported, inv.call);
    const int records = logged_records();
    const std::string returned = returned_text(result, inv.exported == Export::flush);
    if (records == 0)
        std::printf("%s returned %s, nothing logged\n", export_name(inv.exported),
                    returned.c_str());
    else
        std::printf("%s returned %s, %d record%s logged\n", export_name(inv.exported),
                    returned.c_str(), records, records == 1 ? "" : "s");
    return result == 0 && records == 0 && !add_failed ? kExitOk : kExitFailed;
}

std::optional<PlanRun> run_or_explain(const std::vector<PlannedCall> &calls,
                                      const std::optional<Environment> &env, int &exit_code)
{
    const std::optional<std::string> recorder = recorder_directory();
    if (!recorder) {
        std::fprintf(stderr,
                     "jxqosctl: cannot plan: the recorder tc is not installed beside "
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

// The scripts of a trace, in the order tc ran them.
std::vector<ScriptText> scripts_of(const CallTrace &trace)
{
    std::vector<ScriptText> out;
    for (const Step &step : trace.steps) {
        if (const auto *run = std::get_if<TcRun>(&step)) {
            if (!run->batch_path().empty() && run->script_read)
                out.push_back({run->batch_path(),
                               run->script,
                               tcline::script_names(run->batch_path()).empty()
                                   ? std::string()
                                   : tcline::script_names(run->batch_path()).front().dev,
                               {}});
        }
    }
    return out;
}

std::vector<std::string> call_devices(const CallOptions &c)
{
    std::vector<std::string> out;
    for (const auto &dev : {c.egress_dev, c.hw_dev, c.ingress_dev}) {
        if (dev && !dev->empty() && std::find(out.begin(), out.end(), *dev) == out.end())
            out.push_back(*dev);
    }
    return out;
}

int plan_one(const Invocation &inv)
{
    std::optional<Environment> env;
    const PlatformChoice choice = platform_choice(inv, env);
    // A change or flush is tried on the kernel after the setup it applies to.
    std::vector<PlannedCall> calls{{inv.exported, inv.call}};
    if (inv.check && inv.exported != Export::setup) {
        CallOptions setup = inv.call;
        if (inv.exported == Export::flush) {
            setup.egress_rate = kMatrixEgressRate;
            setup.ingress_rate = kMatrixIngressRate;
        }
        calls.insert(calls.begin(), PlannedCall{Export::setup, setup});
    }
    int exit_code = kExitOk;
    const std::optional<PlanRun> plan = run_or_explain(calls, env, exit_code);
    if (!plan)
        return exit_code;
    const CallTrace &trace = plan->calls.back();
    if (inv.dot) {
        const Intent intent = intent_from_scripts(scripts_of(trace));
        print_dot(std::cout, call_text(inv.exported, inv.call), intent.devices);
        return trace.exit_status();
    }
    std::optional<CheckReport> check;
    if (inv.check) {
        std::vector<const CallTrace *> before;
        for (size_t i = 0; i + 1 < plan->calls.size(); ++i)
            before.push_back(&plan->calls[i]);
        check = check_plan(call_devices(inv.call), before, trace);
    }
    if (inv.json) {
        std::ostringstream text;
        print_plan_json(text, choice, calls.back(), trace);
        Json doc = Json::parse(text.str());
        if (check)
            doc["check"] = check_json(*check);
        std::cout << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    } else {
        print_plan(std::cout, choice, calls.back(), trace);
        if (check)
            print_check(std::cout, *check);
    }
    if (check && !check->error.empty())
        return kExitNoPlan;
    if (check && check->rejected() > 0)
        return kExitFailed;
    return trace.exit_status();
}

// A call that fails or logs says nothing the kernel should hold: no match,
// with what the library said.
int planned_call_failed(const std::string &source, const CallTrace &trace, bool json)
{
    std::string outcome = trace.result ? "jxqos_setup returned " + returned_text(*trace.result)
                                       : "jxqos_setup did not return";
    std::vector<std::string> log;
    for (const Step &step : trace.steps) {
        if (const auto *record = std::get_if<LogRecord>(&step))
            log.push_back(record->message + " (" + record->file + ":" + record->line + " " +
                          record->function + ")");
    }
    for (size_t i = 0; i < trace.wan_queue_results.size(); ++i) {
        if (trace.wan_queue_results[i] != 0)
            log.push_back("jxqos_wanqueues_add of queue " + std::to_string(i + 1) + " returned " +
                          result_text(trace.wan_queue_results[i]));
    }
    for (size_t i = 0; i < trace.ingress_queue_results.size(); ++i) {
        if (trace.ingress_queue_results[i] != 0)
            log.push_back("jxqos_ingqueues_add of queue " + std::to_string(i + 1) + " returned " +
                          result_text(trace.ingress_queue_results[i]));
    }
    const std::string verdict = "no match: the planned call failed, so it means no tree";
    if (json) {
        const Json doc = {{"source", source},         {"call", outcome}, {"log", log},
                          {"devices", Json::array()}, {"match", false},  {"verdict", verdict}};
        std::cout << dump_json(doc) << '\n';
    } else {
        std::cout << "verify against " << source << '\n' << "  " << outcome << '\n';
        for (const std::string &line : log)
            std::cout << "  log: " << line << '\n';
        std::cout << "verify: " << verdict << '\n';
    }
    return kExitFailed;
}

int verify_command(const Invocation &inv)
{
    if (!inv.verify_from_plan) {
        std::vector<ScriptText> scripts;
        for (const std::string &dev : script_devices()) {
            for (const ScriptFile &s : device_scripts(dev))
                scripts.push_back({s.path, s.text, s.dev, s.refused});
        }
        if (scripts.empty()) {
            std::fprintf(stderr,
                         "jxqosctl: verify: no script of the library under /var (a "
                         "flush removes them; verify setup ... plans one)\n");
            return kExitFailed;
        }
        return verify(std::cout, intent_from_scripts(scripts), "the scripts under /var", inv.json);
    }
    std::optional<Environment> env;
    platform_choice(inv, env);
    const std::vector<PlannedCall> calls{{Export::setup, inv.call}};
    int exit_code = kExitOk;
    const std::optional<PlanRun> plan = run_or_explain(calls, env, exit_code);
    if (!plan)
        return exit_code;
    const CallTrace &trace = plan->calls.front();
    const std::string source = "a plan of " + call_text(Export::setup, inv.call);
    if (trace.exit_status() != kExitOk)
        return planned_call_failed(source, trace, inv.json);
    return verify(std::cout, intent_from_scripts(scripts_of(trace)), source, inv.json);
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
    set_run_limits(RunLimits{inv.timeout_seconds * 1000, RunLimits{}.output_bytes});
    int exit_code = kExitOk;
    switch (inv.mode) {
    case Mode::help:
        if (const CommandDoc *command = find_command(inv.help_command))
            std::fputs(command_help(*command).c_str(), stdout);
        else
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
    case Mode::status:
        exit_code = status(std::cout, std::cerr,
                           StatusOptions{inv.devices, inv.json, inv.dot, inv.watch_seconds});
        break;
    case Mode::verify:
        exit_code = verify_command(inv);
        break;
    }
    std::cout.flush();
    return exit_code;
}
