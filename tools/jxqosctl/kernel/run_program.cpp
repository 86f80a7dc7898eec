// SPDX-License-Identifier: MIT
#include "kernel/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace jxqosctl {
namespace {

// Runs a child program with three pipes for its standard streams, feeds and drains them in one
// poll loop, and reaps it within a time bound. run_program forks and learns over a fourth pipe
// whether exec worked, then hands the pipes to pump_pipes and the pid to wait_for_end. Both get
// the same deadline, so they share one time budget, and both write their verdicts into the one
// ProgramRun. The limits are a global that each run reads, so they have to be set before the run
// they are meant for.
RunLimits g_limits;

// The child's input written and its output read as each pipe is ready, so
// that neither side waits on the other; a child that has not ended within
// the bound, or that says more than the bound, is killed.
using Clock = std::chrono::steady_clock;

void pump_pipes(ProgramRun &run, pid_t pid, int in_fd, int out_fd, int err_fd,
                const std::string *input, Clock::time_point deadline)
{
    (void)signal(SIGPIPE, SIG_IGN);  // cannot fail for a valid signal
    // With nothing to send, the write end is closed at once, so a child that reads its input sees
    // the end of it instead of waiting.
    if (input == nullptr || input->empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write larger than the room in the pipe would stall here while the child
        // stalls on its own full output pipe.
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    }
    size_t written = 0;
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    auto shut = [](pollfd &fd) {
        ::close(fd.fd);
        fd.fd = -1;
    };
    // Only the two outputs keep the loop going: once both are closed, input not yet taken is
    // dropped. A descriptor of -1 stays in the array because poll skips negative ones.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        // Waits at most a second at a time, which also keeps the cast to int in range; the
        // deadline is looked at again on every turn.
        if (poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup without data also sets revents, and the read below then returns 0, which
            // closes that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0)
                sinks[i]->append(chunk, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                shut(fds[i]);
        }
        // Checked after the reads, on both outputs together, so what is kept can exceed the bound
        // by at most one chunk from each pipe.
        if (run.out.size() + run.err.size() > g_limits.output_bytes) {
            run.too_large = true;
            break;
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(fds[2].fd, input->data() + written, input->size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // With SIGPIPE ignored, a child that closed its input shows up here as a failed write.
            // Closing after the last byte is what tells the child its input has ended.
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input->size())
                shut(fds[2]);
        }
    }
    // Only kills; wait_for_end still has to reap the child.
    if (run.timed_out || run.too_large)
        kill(pid, SIGKILL);
    for (pollfd &fd : fds) {
        if (fd.fd >= 0)
            shut(fd);
    }
}

// The child's wait status once it has ended; one that closed its output but
// lingers past the deadline is killed as one that never answered.
int wait_for_end(ProgramRun &run, pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    while (true) {
        // Asks without blocking, so that the deadline can be checked between the 10 ms sleeps
        // below.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            return status;
        if (ended == 0 && Clock::now() >= deadline) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            // After SIGKILL the blocking wait is short, and it leaves no zombie behind.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        if (ended == 0)
            poll(nullptr, 0, 10);
    }
}

}  // namespace

ProgramRun run_program(const std::vector<std::string> &argv, const std::string *input)
{
    ProgramRun run;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(in_pipe, O_CLOEXEC) != 0)
        return run;
    // Carries the errno of a failed exec. A successful exec closes the child's write end through
    // O_CLOEXEC, so the parent reads the end of the pipe instead of a number.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return run;
    // Output still buffered here would otherwise be copied into the child along with its memory.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not carry O_CLOEXEC, so only the three standard streams
        // survive the exec.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        dup2(in_pipe[0], STDIN_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        const int err = errno;
        (void)!::write(ready[1], &err, sizeof err);
        // Leaves without running the parent's exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    ::close(ready[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(in_pipe[1]);
        ::close(ready[0]);
        return run;
    }
    int exec_errno = 0;
    // Blocks until the child has either replaced itself or reported an errno. This needs the
    // parent's own copy of the write end closed first, or the end would not be seen.
    run.started = ::read(ready[0], &exec_errno, sizeof exec_errno) != sizeof exec_errno;
    ::close(ready[0]);
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_limits.timeout_ms);
    pump_pipes(run, pid, in_pipe[1], out_pipe[0], err_pipe[0], run.started ? input : nullptr,
               deadline);
    const int status = wait_for_end(run, pid, deadline);
    const bool ended = run.timed_out || run.too_large;
    // A failed exec ends the child with 127, but started is false then, so the code stays -1 and
    // is not taken for the program's own answer.
    run.exit_code = run.started && !ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A SIGKILL sent for a broken bound is told by timed_out or too_large, not as a signal from
    // elsewhere.
    if (run.started && !ended && WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

void set_run_limits(const RunLimits &limits) { g_limits = limits; }

const RunLimits &run_limits() { return g_limits; }

}  // namespace jxqosctl
