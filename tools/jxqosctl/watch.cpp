// SPDX-License-Identifier: MIT
#include "watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "calls.h"
#include "tzocsock/tzocsock.h"

namespace jxqosctl {
namespace {

bool watching = false;
std::vector<Step> steps;
unsigned timeout = 0;
std::function<void(const Step &)> step_ended;

using RunnerFn = int (*)(const char *);

std::string text_of(int fd)
{
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

// tc's stderr goes to a file of the process's own while it runs, so that a
// tc that writes much never blocks on a pipe nobody reads yet; a tc past the
// timeout is ended.
int run_keeping_stderr(RunnerFn run, const char *cmdline, std::string &err, bool &killed)
{
    const int kept = memfd_create("jxqosctl-tc-stderr", MFD_CLOEXEC);
    // Close-on-exec: the saved stderr is no business of the tc run meanwhile.
    const int saved = kept >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (saved < 0) {
        if (kept >= 0)
            close(kept);
        return run_bounded(run, cmdline, timeout, killed);
    }
    std::fflush(stderr);
    dup2(kept, STDERR_FILENO);
    const int status = run_bounded(run, cmdline, timeout, killed);
    dup2(saved, STDERR_FILENO);
    close(saved);
    err = text_of(kept);
    close(kept);
    return status;
}

}  // namespace

void watch_call(unsigned timeout_seconds, std::function<void(const Step &)> on_step)
{
    watching = true;
    timeout = timeout_seconds;
    step_ended = std::move(on_step);
}

std::vector<Step> watched_steps()
{
    watching = false;
    step_ended = nullptr;
    return std::move(steps);
}

void watch_record(LogRecord record)
{
    if (!watching)
        return;
    steps.emplace_back(std::move(record));
    if (step_ended)
        step_ended(steps.back());
}

}  // namespace jxqosctl

// Exported from the executable (see exports.list), as clogger__err is: the
// platform's runner is the next definition.
extern "C" int system_no_sh(const char *cmdline)
{
    using namespace jxqosctl;
    static const auto platform_run = reinterpret_cast<RunnerFn>(dlsym(RTLD_NEXT, "system_no_sh"));
    if (platform_run == nullptr)
        return -1;
    if (!watching || cmdline == nullptr)
        return platform_run(cmdline);
    TcRun run;
    run.args = words_of(cmdline);
    if (!run.args.empty())
        run.args.erase(run.args.begin());
    bool killed = false;
    run.status = run_keeping_stderr(platform_run, cmdline, run.err, killed);
    run.killed_after = killed ? timeout : 0;
    const int status = *run.status;
    steps.emplace_back(std::move(run));
    if (step_ended)
        step_ended(steps.back());
    return status;
}
