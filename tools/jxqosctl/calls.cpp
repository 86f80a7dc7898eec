// SPDX-License-Identifier: MIT
#include "calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <limits>

#include "hulenv/hulenv.h"
#include "jxconf/jxconf.h"
#include "jxqos/jxqos.h"
#include "platforms.h"

namespace jxqosctl {
namespace {

// Turns parsed command options into calls on the jxqos library. Queues and guest prefixes reach
// the library only through load_call_state, since call_export passes none of them, so it has to
// run first when the export should use them. Strings that were not given are passed as null.
const char *or_null(const std::optional<std::string> &text)
{
    return text ? text->c_str() : nullptr;
}

uint8_t flag(bool value) { return value ? 1 : 0; }

// The platform's engine reports, in engine_names() order.
constexpr std::array<int (*)(), 7> kEngineReports{
    jxconf_airoha_qos_supported, jxconf_brcm_qos_supported,  jxconf_dakota_qos_supported,
    jxconf_grx_qos_supported,    jxconf_isisc_qos_supported, jxconf_nss_qos_supported,
    jxconf_ppe_qos_supported,
};

// A pid in decimal that ends where stop says (a name at its '\0', a field of
// stat at its ' '), or -1: /proc holds other names too (self, sys, ...).
pid_t pid_of(const char *text, char stop)
{
    // strtol would also take blanks and a sign.
    if (*text < '0' || *text > '9')
        return -1;
    errno = 0;
    char *after = nullptr;
    const long pid = std::strtol(text, &after, 10);
    if (errno != 0 || *after != stop || pid > std::numeric_limits<pid_t>::max())
        return -1;
    return static_cast<pid_t>(pid);
}

// The parent of a process, from /proc/PID/stat ("PID (COMM) STATE PPID ..."),
// or -1. COMM may hold blanks and parentheses: the last ')' ends it.
pid_t parent_of(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *end = std::strrchr(text, ')');
    if (end == nullptr)
        return -1;
    // ") S PPID ": the state is one letter.
    if (end[1] != ' ' || end[2] == '\0' || end[3] != ' ')
        return -1;
    return pid_of(end + 4, ' ');
}

// Kills pid if it is still a child of parent; says whether it did. A child that has ended keeps
// its pid until its parent reaps it, and the pidfd holds the process it was
// opened on: a pid reused meanwhile is never signalled.
bool kill_child(pid_t pid, pid_t parent)
{
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return errno == ENOSYS && parent_of(pid) == parent && kill(pid, SIGKILL) == 0;
    const bool killed =
        parent_of(pid) == parent &&
        syscall(SYS_pidfd_send_signal, static_cast<int>(fd), SIGKILL, nullptr, 0) == 0;
    close(static_cast<int>(fd));
    return killed;
}

// The watchdog: waits for the pipe to close (the run ended, or the tool
// died) or for the bound to pass; then kills what the tool still runs.
[[noreturn]] void watchdog(int done, pid_t tool, unsigned seconds)
{
    // It holds nothing of the tool's: no lock, no file.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != done)
            close(fd);
    }
    pollfd wait_for{done, POLLIN, 0};
    const int ready = poll(&wait_for, 1, static_cast<int>(seconds * 1000));
    if (ready != 0 || getppid() != tool)
        _exit(0);
    bool killed = false;
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *entry = readdir(proc)) {
            const pid_t pid = pid_of(entry->d_name, '\0');
            if (pid > 0 && pid != getpid() && parent_of(pid) == tool)
                killed = kill_child(pid, tool) || killed;
        }
        closedir(proc);
    }
    _exit(killed ? 1 : 0);
}

}  // namespace

int run_bounded(int (*run)(const char *), const char *cmdline, unsigned seconds, bool &killed)
{
    killed = false;
    int done[2] = {-1, -1};
    if (seconds == 0 || pipe2(done, O_CLOEXEC) != 0)
        return run(cmdline);
    const pid_t tool = getpid();
    const pid_t dog = fork();
    if (dog == 0) {
        close(done[1]);
        watchdog(done[0], tool, seconds);
    }
    close(done[0]);
    const int status = run(cmdline);
    close(done[1]);
    int dog_status = 0;
    while (dog > 0 && waitpid(dog, &dog_status, 0) < 0 && errno == EINTR) {
    }
    killed = dog > 0 && WIFEXITED(dog_status) && WEXITSTATUS(dog_status) == 1;
    return status;
}

void load_call_state(const CallOptions &c,
                     const std::function<void(QueueListName, const QueueSpec &, int)> &added)
{
    // added runs right after each library call with its result, and a failed add does not stop the
    // rest.
    for (const QueueSpec &q : c.wan_queues)
        added(QueueListName::wan, q,
              jxqos_wanqueues_add(q.id, q.prio, q.weight, flag(q.aqm), flag(q.is_default)));
    for (const QueueSpec &q : c.ingress_queues)
        added(QueueListName::ingress, q,
              jxqos_ingqueues_add(q.id, q.prio, q.weight, flag(q.aqm), flag(q.is_default)));
    // With one family given, the other goes as null; with neither, the library's guest state is
    // left alone.
    if (c.guest_v4 || c.guest_v6)
        jxqos_set_guestnet_info(or_null(c.guest_v4), or_null(c.guest_v6));
}

int call_export(Export exported, const CallOptions &c)
{
    switch (exported) {
    case Export::setup:
        return jxqos_setup(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                           or_null(c.hw_dev), or_null(c.ingress_dev), c.egress_rate,
                           c.egress_overhead, c.ingress_rate, c.ingress_overhead);
    case Export::change:
        return jxqos_change(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                            or_null(c.hw_dev), or_null(c.ingress_dev), c.egress_rate,
                            c.egress_overhead, c.ingress_rate, c.ingress_overhead);
    case Export::flush:
        return jxqos_flush(c.line_type, c.egress_variant, c.ingress_variant, or_null(c.egress_dev),
                           or_null(c.hw_dev), or_null(c.ingress_dev));
    }
    // Reached only for a value outside the three cases, with no library call made.
    return 0;
}

MachineChoice machine_platform()
{
    const int revision = hulenv_hwrevision();
    const std::string rev = "hardware revision " + std::to_string(revision);
    MachineChoice choice{"generic", rev + " is in no group, no engine reported"};
    if (const auto group = revision_platform(revision)) {
        choice = {std::string(*group), rev};
    } else {
        const std::vector<std::string_view> &engines = engine_names();
        for (size_t i = 0; i < kEngineReports.size() && i < engines.size(); ++i) {
            if (kEngineReports[i]() != 0) {
                choice = {std::string(engines[i]),
                          "the " + std::string(engines[i]) + " engine; " + rev + " is in no group"};
                break;
            }
        }
    }
    if (stand_ins_in_use())
        choice.chosen_by += " (the stand-ins: " + stand_in_variables() + ")";
    return choice;
}

std::string stand_in_variables()
{
    std::string text;
    for (const char *name : {"HULENV_HWREVISION", "JXCONF_QOS_ENGINE"}) {
        const char *value = std::getenv(name);
        if (!text.empty())
            text += ", ";
        text += name;
        if (value != nullptr)
            text.append("=").append(value);
        else
            text += " unset";
    }
    return text;
}

bool stand_ins_in_use()
{
    // The stand-in reads the variable at every call; a real platform does not.
    constexpr const char *kName = "HULENV_HWREVISION";
    const char *was = std::getenv(kName);
    const std::string kept = was != nullptr ? was : "";
    // Two revisions in no group: the one the stand-in does not answer now.
    const int probe = hulenv_hwrevision() == 7919 ? 7907 : 7919;
    setenv(kName, std::to_string(probe).c_str(), 1);
    const bool stand_in = hulenv_hwrevision() == probe;
    if (was != nullptr)
        setenv(kName, kept.c_str(), 1);
    else
        unsetenv(kName);
    return stand_in;
}

}  // namespace jxqosctl
