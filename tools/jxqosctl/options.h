/* SPDX-License-Identifier: MIT */
// Command line of jxqosctl: what to do and with which call values.
#ifndef JXQOSCTL_OPTIONS_H
#define JXQOSCTL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jxqosctl {

enum class Export { setup, change, flush };

// How a run ends: the export returned 0 and nothing was logged, or not; a
// refused command line; a plan that could not get its private namespaces,
// or a status or verify that could not tell (tc did not run or answer).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitNoPlan = 3,
    kExitCannotTell = 3,
};

struct QueueSpec {
    uint32_t id = 0;
    uint32_t prio = 0;
    uint32_t weight = 0;
    bool aqm = false;
    bool is_default = false;
};

// The values of one call. Devices left out are passed as null, numbers as 0.
struct CallOptions {
    uint32_t line_type = 0;
    uint32_t egress_variant = 0;
    uint32_t ingress_variant = 0;
    std::optional<std::string> egress_dev;
    std::optional<std::string> hw_dev;
    std::optional<std::string> ingress_dev;
    uint32_t egress_rate = 0;
    int32_t egress_overhead = 0;
    uint32_t ingress_rate = 0;
    int32_t ingress_overhead = 0;
    std::vector<QueueSpec> wan_queues;
    std::vector<QueueSpec> ingress_queues;
    // jxqos_set_guestnet_info is called when either is given.
    std::optional<std::string> guest_v4;
    std::optional<std::string> guest_v6;
};

enum class Mode { help, version, call, plan, matrix, status, verify };

struct Invocation {
    Mode mode = Mode::help;
    Export exported = Export::setup;
    CallOptions call;
    std::optional<std::string> platform;  // a name of platform_names()
    bool json = false;
    bool dot = false;                  // --format dot: plan and status draw the tree
    bool check = false;                // plan --check: the scripts tried on this kernel
    std::vector<std::string> devices;  // status and verify: --dev, dev IF, IF
    bool quiet = false;                // status --quiet: each device's state alone
    unsigned watch_seconds = 0;        // status --watch
    unsigned timeout_seconds = 10;     // how long a tc may run before it is ended
    // verify: from the scripts under /var, or from a plan of the call given.
    bool verify_from_plan = false;
    std::string help_command;  // help: the command whose help to show, "" for the usage
};

struct ParseResult {
    std::optional<Invocation> invocation;
    std::string error;  // set when the command line is refused (exit 2)
    // The line asks for JSON (-j, --json, --format json, in any spelling
    // getopt takes), also when it is refused: the refusal is then a document.
    bool json = false;
};

// argv[0] is the program name. Uses getopt_long and resets its state first:
// the options take getopt's forms (unique prefixes, --opt=value, bundled
// flags), the command a unique prefix of its name, and status and verify
// their devices as words after the options.
// platform_selector, when given, says what selects the platform on this
// machine ("the stand-ins take from ..."), for a call's refused --platform.
ParseResult parse_command_line(int argc, const char *const *argv,
                               const std::string &platform_selector = {});

const char *export_name(Export exported);

// The long options the parser knows, for the tests to hold the command table
// against.
std::vector<std::string> long_option_names();

// Devices and rates of a matrix run where the command line names none.
inline constexpr const char *kMatrixEgressDev = "eth0";
inline constexpr const char *kMatrixHwDev = "hw0";
inline constexpr const char *kMatrixIngressDev = "ifb0";
inline constexpr uint32_t kMatrixEgressRate = 10000;
inline constexpr uint32_t kMatrixIngressRate = 50000;
inline constexpr int32_t kMatrixOverhead = 18;
// One default queue per list, so that the trees that need one are built.
inline constexpr QueueSpec kMatrixQueue{
    .id = 1, .prio = 1, .weight = 80, .aqm = false, .is_default = true};

}  // namespace jxqosctl

#endif
