/* SPDX-License-Identifier: MIT */
// Runs calls of the library for a plan: in a child process with private mount
// and network namespaces (a user namespace too when not root), a tmpfs on
// /var and the recorder as the only tc on PATH. What the calls did comes back
// as a trace per call.
#ifndef JXQOSCTL_PLAN_H
#define JXQOSCTL_PLAN_H

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options.h"
#include "platforms.h"

namespace jxqosctl {

struct PlannedCall {
    Export exported;
    CallOptions call;
};

// One run of tc: its arguments and, for "-batch FILE", the file's text as tc
// found it.
struct TcRun {
    std::vector<std::string> args;  // without the program name
    bool script_read = false;
    std::string script;
    // On this machine: what system_no_sh returned for it, and what tc wrote
    // to stderr. A plan's recorder answers nothing of the kind.
    std::optional<int> status;
    std::string err;
    unsigned killed_after = 0;  // seconds after which it was ended, or 0

    // The script path of a "-batch FILE" run, else empty.
    std::string batch_path() const;
};

// The words of a command line or script line split at blanks, as the
// platform's runner splits them.
std::vector<std::string> words_of(std::string_view line);

struct LogRecord {
    std::string message;
    std::string file;
    std::string line;
    std::string function;
};

// Text the call's process wrote to stderr outside the logger.
struct StrayText {
    std::string text;
};

using Step = std::variant<TcRun, LogRecord, StrayText>;

struct FileLeft {
    std::string path;
    std::string text;
};

struct CallTrace {
    std::vector<int> wan_queue_results;      // one per --wan-queue, in order
    std::vector<int> ingress_queue_results;  // one per --ingress-queue
    std::vector<Step> steps;                 // in the order they happened
    std::vector<FileLeft> files;             // under /var after the call
    std::optional<int> result;               // none when the call did not end
    std::string abnormal;                    // how it ended instead

    int records() const;
    // Files left under /var that no tc run read with their final text.
    std::vector<FileLeft> not_run() const;
    // 0 when the export returned 0 and nothing was logged or failed.
    int exit_status() const;
    // Whether tc was given a script to run.
    bool ran_scripts() const;
};

struct PlanRun {
    std::optional<std::string> no_namespace;  // why the namespaces could not be had
    std::optional<std::string> error;         // any other reason the plan did not run
    std::vector<CallTrace> calls;
};

// The directory holding the recorder tc: beside jxqosctl in the build tree,
// in the libexec directory when installed.
std::optional<std::string> recorder_directory();

// env: the platform stand-ins' variables to set or unset in the child; none
// leaves this process's environment as it is.
PlanRun run_plan(const std::vector<PlannedCall> &calls, const std::optional<Environment> &env,
                 const std::string &recorder_dir);

}  // namespace jxqosctl

#endif
