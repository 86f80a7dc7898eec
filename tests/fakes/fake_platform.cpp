// SPDX-License-Identifier: MIT
#include "fake_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hulenv/hulenv.h"
#include "jxconf/jxconf.h"
#include "tzocsock/tzocsock.h"

namespace fake {

// The single record that the C functions below share: they append to it what the library did and
// take programmed answers from it, while the helpers above them turn it into simple lists. It has
// no lock, so only one thread may use it at a time.
Platform platform;

// Replaces every field at once, so a newly added field is reset too. Files on disk and held locks
// stay as they are.
void reset() { platform = Platform{}; }

std::vector<Run> batch_runs()
{
    std::vector<Run> out;
    for (const Run &run : platform.runs) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (run.cmdline.rfind("tc -batch ", 0) == 0)
            out.push_back(run);
    }
    return out;
}

std::vector<std::string> commands()
{
    std::vector<std::string> out;
    for (const Run &run : platform.runs)
        out.push_back(run.cmdline);
    return out;
}

std::vector<std::string> log_messages()
{
    std::vector<std::string> out;
    for (const LogRecord &record : platform.log)
        out.push_back(record.message);
    return out;
}

std::vector<std::string> held_locks()
{
    std::vector<std::string> held;
    std::error_code ec;
    // With the error code, a directory that can't be opened gives an empty loop instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator("/var", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".lock"))
            continue;
        // An open file of its own: the library's flock shuts it out.
        const int fd = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Only EWOULDBLOCK means that someone holds the lock; other failures don't count.
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            held.push_back(name);
        // If the file was free, the probe has just locked it itself, and this close lets it go
        // again.
        if (fd >= 0)
            close(fd);
    }
    std::sort(held.begin(), held.end());
    return held;
}

namespace {

bool child_signal_blocked()
{
    sigset_t mask;
    // With a null new set the call only reads the mask, and SIG_SETMASK has no effect.
    return pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && sigismember(&mask, SIGCHLD) == 1;
}

std::vector<std::string> inheritable_descriptors()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        const int flags = fcntl(fd, F_GETFD);
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        // Skips the standard streams and descriptors already closed; a link that can't be read
        // gives an empty target, which fails the prefix test.
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0 && target.starts_with("/var/"))
            names.push_back(target);
    }
    return names;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int probe(Engine engine)
{
    platform.probes_called.push_back(engine);
    return platform.probe_answers[engine];
}

}  // namespace

}  // namespace fake

extern "C" {

int system_no_sh(const char *cmdline)
{
    // Braced initializers run left to right, and the lock probe closes its descriptors before the
    // inheritable ones are listed.
    fake::Run run{cmdline,
                  {},
                  fake::held_locks(),
                  fake::child_signal_blocked(),
                  fake::inheritable_descriptors()};
    static const std::string batch = "tc -batch ";
    if (run.cmdline.rfind(batch, 0) == 0)
        run.script = fake::read_file(run.cmdline.substr(batch.size()));
    fake::platform.runs.push_back(run);
    if (const std::string &marker = fake::platform.run_marker; !marker.empty()) {
        // Any failure to create the marker counts as an overlap, so its directory must exist and
        // be writable.
        const int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            ++fake::platform.overlaps;
        usleep(2000);
        // Only the run that made the marker removes it.
        if (fd >= 0 && close(fd) == 0)
            unlink(marker.c_str());
    }
    if (fake::platform.statuses.empty())
        return 0;
    // With {2, 0} programmed, the calls return 2, 0, then 0 from there on.
    const int status = fake::platform.statuses.front();
    fake::platform.statuses.pop_front();
    return status;
}

void clogger__err(int level, const char *file, const char *func, int line, const char *fmt, ...)
{
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut; the format is stored whole.
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    fake::platform.log.push_back({level, file, func, line, fmt, message, fake::held_locks()});
}

void *slab_dcalloc(size_t count, size_t size, const char *, int)
{
    // The old count is compared, so 1 fails the second call, and failed calls are counted too.
    if (fake::platform.allocations++ == fake::platform.fail_allocation_at)
        return nullptr;
    return std::calloc(count, size);
}

void slab_cbcontext_free(void *ptr, const char *, int)
{
    ++fake::platform.releases;
    std::free(ptr);
}

char *cstr_strrstr(const char *haystack, const char *needle)
{
    char *last = nullptr;
    // Stepping by one finds overlapping hits: "aa" in "aaa" gives offset 1. An empty needle
    // returns null.
    for (char *hit = std::strstr(const_cast<char *>(haystack), needle); hit != nullptr && *needle;
         hit = std::strstr(hit + 1, needle))
        last = hit;
    return last;
}

int hulenv_hwrevision(void)
{
    ++fake::platform.revision_reads;
    return fake::platform.revision;
}

int jxconf_airoha_qos_supported(void) { return fake::probe(fake::airoha); }
int jxconf_brcm_qos_supported(void) { return fake::probe(fake::brcm); }
int jxconf_dakota_qos_supported(void) { return fake::probe(fake::dakota); }
int jxconf_grx_qos_supported(void) { return fake::probe(fake::grx); }
int jxconf_isisc_qos_supported(void) { return fake::probe(fake::isisc); }
int jxconf_nss_qos_supported(void) { return fake::probe(fake::nss); }
int jxconf_ppe_qos_supported(void) { return fake::probe(fake::ppe); }
}
