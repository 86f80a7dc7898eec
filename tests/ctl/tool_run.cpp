// SPDX-License-Identifier: MIT
#include "tool_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#ifndef JXQOSCTL_PATH
#error "the build sets JXQOSCTL_PATH"
#endif

namespace ctltest {

#ifdef JXQOSCTL_EMULATOR
namespace {

// The emulator's command, its words joined by '|'.
std::vector<std::string> split_emulator(const std::string &joined)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t bar = joined.find('|'); bar != std::string::npos; bar = joined.find('|', start)) {
        words.push_back(joined.substr(start, bar - start));
        start = bar + 1;
    }
    // The rest after the last bar is pushed even when empty, so "a|b" gives two words and a string
    // without a bar gives one. The result is never empty, which the caller's front() relies on.
    words.push_back(joined.substr(start));
    return words;
}

}  // namespace
#endif

// The command line is built in the order wrapper, emulator, tool, args, so each program is started
// by the one before it.
ToolRun run_jxqosctl(const std::vector<std::string> &args, const EnvChanges &env,
                     const std::vector<std::string> &wrapper)
{
    std::vector<std::string> argv_text = wrapper;
#ifdef JXQOSCTL_EMULATOR
    // A cross build's tool runs under its emulator where one is installed;
    // the guests of its CPU, which have none, run it directly.
    const std::vector<std::string> emulator = split_emulator(JXQOSCTL_EMULATOR);
    if (access(emulator.front().c_str(), X_OK) == 0)
        argv_text.insert(argv_text.end(), emulator.begin(), emulator.end());
#endif
    argv_text.push_back(JXQOSCTL_PATH);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text's own strings, so argv_text must not change from here
    // until execv.
    std::vector<char *> argv;
    for (std::string &arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    ToolRun run;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // Runs in the child after fork, so the test process keeps its own environment.
        for (const auto &[name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // execv does not search PATH: the first word, a wrapper's included, must be a path to the
        // program.
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // close stdout.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hangup without data must reach read, which then
            // returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> lines_of(const std::string &text)
{
    // "a\n\nb\n" gives "a", "", "b": inner empty lines are kept, a final newline adds none, and
    // empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

bool asks_for_plan(const std::vector<std::string> &args)
{
    return !args.empty() &&
           (args[0] == "plan" || (args[0] == "verify" && args.size() > 1 && args[1] == "setup"));
}

}  // namespace ctltest
