/* SPDX-License-Identifier: MIT */
// Trying scripts on this machine's kernel: which tc kinds it has (probed on
// a scratch veth in a private network namespace), and a plan's scripts run
// through the real tc on veth devices named as in the call.
#ifndef JXQOSCTL_CHECK_H
#define JXQOSCTL_CHECK_H

#include <map>
#include <optional>
#include "out.h"
#include <set>
#include <string>
#include <vector>

#include "kernel/kinds.h"
#include "kernel/run_program.h"
#include "model/objects.h"
#include "plan/plan.h"

namespace jxqosctl {

// Why a line of that kind cannot be tried here: "kernel lacks tc kind prio",
// "cake is the platform's kind; this machine's tc or kernel cannot make it".
std::string not_checkable_reason(const tcline::Line &line);

struct CheckedLine {
    std::size_t number = 0;  // 1-based line of the script
    std::string text;
    std::string outcome;  // accepted, rejected, not checkable
    std::string message;  // tc's words, or why it is not checkable
};

struct CheckedStep {
    bool before = false;  // part of the setup a change or flush is tried on
    std::string path;     // a script; empty for a command
    std::string command;  // "tc qdisc del dev eth0 root" for a command
    std::vector<CheckedLine> lines;
    std::string outcome;  // for a command
    std::string message;
};

struct CheckReport {
    std::string error;  // the check could not run
    std::vector<std::string> devices;
    std::string tc_version;
    std::vector<CheckedStep> steps;
    int rejected() const;
    int not_checkable() const;
    int accepted() const;
};

// before: the traces of calls that set up what the call expects (a change
// is tried on its setup); call: the plan's trace.
CheckReport check_plan(const std::vector<std::string> &devices,
                       const std::vector<const CallTrace *> &before, const CallTrace &call);

void print_check(Out &out, const CheckReport &report);
Json check_json(const CheckReport &report);

}  // namespace jxqosctl

#endif
