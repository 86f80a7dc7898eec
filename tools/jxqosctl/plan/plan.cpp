// SPDX-License-Identifier: MIT
#include "plan/plan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calls.h"
#include "plan/frames.h"
#include "logger.h"
#include "plan/namespaces.h"
#include "plan/trace.h"

#ifndef JXQOSCTL_LIBEXEC_RELATIVE
#error "the build sets JXQOSCTL_LIBEXEC_RELATIVE"
#endif

namespace jxqosctl {
namespace {

namespace fs = std::filesystem;

// On failure names the step that failed; errno tells why.
const char *enter_private_namespaces()
{
    // The network namespace is a second guard: even a real tc would find only
    // a loopback device. The first guard is the PATH that holds the recorder
    // alone, so a system without network namespaces still gets its plan.
    static const char kUnshare[] = "unshare";
    const char *step = unshare_as_root(CLONE_NEWNS | CLONE_NEWNET, kUnshare);
    if (step == kUnshare)  // nothing was unshared: try without the network
        step = unshare_as_root(CLONE_NEWNS, kUnshare);
    return step != nullptr ? step : mount_private_var();
}

// Empties the plan's /var before each call; false, touching nothing, when
// /var is not the plan's own tmpfs (a mount that did not take, or went).
bool clear_var()
{
    if (!var_is_private())
        return false;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/var", ec))
        fs::remove_all(entry.path(), ec);
    return true;
}

std::string read_whole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void report_files_left(int capture)
{
    std::error_code ec;
    std::vector<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator("/var", ec)) {
        // A device's lock file is no script: it stays empty and is kept.
        if (entry.is_regular_file(ec) && entry.path().extension() != ".lock")
            paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths)
        write_frame(capture, kFrameFile, {path.string(), read_whole(path)});
}

// In the process that makes one call: the queues, the guest prefixes, the
// export, and what it left under /var.
[[noreturn]] void make_call(int capture, const PlannedCall &planned)
{
    capture_records(capture);
    load_call_state(planned.call, [&](QueueListName list, const QueueSpec &, int result) {
        write_frame(capture, kFrameQueueAdd,
                    {list == QueueListName::wan ? "wan" : "ingress", std::to_string(result)});
    });
    const int result = call_export(planned.exported, planned.call);
    write_frame(capture, kFrameResult, {std::to_string(result)});
    report_files_left(capture);
    std::fflush(nullptr);
    _exit(0);
}

std::string wait_text(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status)) + " before returning";
    return "ended with wait status " + std::to_string(status);
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

void apply_environment(const Environment &env)
{
    for (const auto &[name, value] : env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

// The child that owns the namespaces; each call gets a process of its own,
// so that no library state (queue lists, guest prefixes) passes between calls.
[[noreturn]] void plan_child(int capture, const std::vector<PlannedCall> &calls,
                             const std::optional<Environment> &env, const std::string &recorder_dir)
{
    dup2(capture, STDERR_FILENO);
    if (const char *step = enter_private_namespaces()) {
        static const char kPrivileges[] =
            "a plan needs a private mount namespace (root, or user namespaces)";
        write_frame(capture, kFrameNoNamespace, {namespace_failure(step, errno, kPrivileges)});
        _exit(kExitNoPlan);
    }
    setenv("PATH", recorder_dir.c_str(), 1);
    setenv("JXQOSCTL_RECORD_FD", std::to_string(capture).c_str(), 1);
    if (env)
        apply_environment(*env);

    for (size_t i = 0; i < calls.size(); ++i) {
        if (!clear_var()) {
            write_frame(capture, kFrameNoNamespace,
                        {"/var is not the plan's private tmpfs: nothing is planned"});
            _exit(kExitNoPlan);
        }
        write_frame(capture, kFrameBegin, {std::to_string(i)});
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0)
            make_call(capture, calls[i]);
        if (pid < 0) {
            write_frame(capture, kFrameAbnormal, {std::string("fork: ") + std::strerror(errno)});
            continue;
        }
        const int status = wait_for(pid);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            write_frame(capture, kFrameAbnormal, {wait_text(status)});
    }
    _exit(0);
}

std::string read_capture(int fd)
{
    std::string text;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

bool executable(const fs::path &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> recorder_directory()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    const fs::path here = self.parent_path();
    for (const fs::path &dir : {here / "recorder", here / JXQOSCTL_LIBEXEC_RELATIVE}) {
        if (executable(dir / "tc"))
            return fs::weakly_canonical(dir, ec).string();
    }
    return std::nullopt;
}

PlanRun run_plan(const std::vector<PlannedCall> &calls, const std::optional<Environment> &env,
                 const std::string &recorder_dir)
{
    PlanRun failed;
    // Not close-on-exec: every recorder tc the library starts inherits it.
    const int capture = memfd_create("jxqosctl-plan", 0);
    if (capture < 0) {
        failed.error = std::string("memfd_create: ") + std::strerror(errno);
        return failed;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        plan_child(capture, calls, env, recorder_dir);
    if (pid < 0) {
        failed.error = std::string("fork: ") + std::strerror(errno);
        ::close(capture);
        return failed;
    }
    const int status = wait_for(pid);
    const std::string stream = read_capture(capture);
    ::close(capture);

    PlanRun plan = assemble_plan(decode_frames(stream), calls.size());
    if (!plan.no_namespace && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        plan.error = "the plan's process " + wait_text(status);
    return plan;
}

}  // namespace jxqosctl
