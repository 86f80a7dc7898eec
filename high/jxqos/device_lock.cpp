#include "device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "results.h"
#include "tc_script.h"

namespace jxqos {
namespace {

// A planted file is removed and the lock file made afresh; a path that is
// replaced again and again gives up after these rounds.
constexpr int kOpenRounds = 4;
constexpr long kFirstPollNs = 1000000;     // 1 ms
constexpr long kLongestPollNs = 20000000;  // 20 ms

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Only a plain file of this user with no other name can be the lock: anything
// else at the path was put there by someone else (in a world-writable /var a
// user could otherwise hold a lock of root's, or have root open a FIFO, a
// device or another user's file).
bool own_lock_file(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == process_euid() && st.st_nlink == 1;
}

// The lock counts only while the file locked (opened as st) is the one at
// the path.
bool still_at_path(const struct stat &st, const char *path)
{
    struct stat named {};
    return lstat(path, &named) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino;
}

// Removes what is in the lock file's place; false when nothing can be removed.
bool remove_planted(const char *path) { return unlink(path) == 0 || rmdir(path) == 0; }

// Opens the lock file without following a link or blocking on a FIFO: a
// descriptor, -1 when something else is in its place, -2 when there can be
// no lock file at all. st describes the file opened.
int open_lock_file(const char *path, struct stat &st)
{
    const int fd =
        open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0)
        return errno == ELOOP || errno == EISDIR ? -1 : -2;
    if (fstat(fd, &st) != 0 || !own_lock_file(st)) {
        close(fd);
        return -1;
    }
    // Ours whatever the umask, and never readable by others, who could
    // otherwise hold it with flock.
    if ((st.st_mode & 07777) != 0600)
        fchmod(fd, 0600);
    return fd;
}

int wait_for_lock(int fd)
{
    const long long deadline = monotonic_ms() + kLockWaitMs;
    long pause_ns = kFirstPollNs;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return kNoScript;
        // Past, not at, the deadline: the clock counts whole milliseconds,
        // so this waits the whole bound however late in a millisecond it began.
        if (monotonic_ms() > deadline)
            return kBusy;
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        pause_ns = pause_ns * 2 < kLongestPollNs ? pause_ns * 2 : kLongestPollNs;
    }
    return 0;
}

// The one lock the process holds, if any: calls are single-threaded.
int held_fd = -1;
char held_dev[kIfNameMax + 1];
int call_scopes = 0;

void release_held()
{
    if (held_fd < 0)
        return;
    close(held_fd);  // closing the only descriptor releases the flock
    held_fd = -1;
    held_dev[0] = '\0';
}

// The locked descriptor of the device's lock file, else kBusy or kNoScript.
int lock_device(const char *dev)
{
    char path[kScriptPathSize];
    format_text(path, sizeof path, "%s-%s%s", kScriptPrefix, dev, kLockSuffix);
    for (int round = 0; round < kOpenRounds; ++round) {
        struct stat st {};
        const int fd = open_lock_file(path, st);
        if (fd == -2)
            return kNoScript;
        if (fd == -1) {
            if (!remove_planted(path))
                return kNoScript;
            continue;
        }
        if (const int rc = wait_for_lock(fd); rc != 0) {
            close(fd);
            return rc;
        }
        if (still_at_path(st, path))
            return fd;
        close(fd);
    }
    return kNoScript;
}

}  // namespace

int DeviceHold::take(const char *dev)
{
    end();
    if (held_fd < 0 || std::strcmp(held_dev, dev) != 0) {
        release_held();
        const int fd = lock_device(dev);
        if (fd < 0)
            return fd;
        held_fd = fd;
        format_text(held_dev, sizeof held_dev, "%s", dev);
    }
    taken_ = true;
    return 0;
}

void DeviceHold::end()
{
    if (!taken_)
        return;
    taken_ = false;
    if (call_scopes == 0)
        release_held();
}

CallLocks::CallLocks() { ++call_scopes; }

CallLocks::~CallLocks()
{
    if (--call_scopes == 0)
        release_held();
}

}  // namespace jxqos
