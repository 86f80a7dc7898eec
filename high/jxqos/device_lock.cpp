// SPDX-License-Identifier: MIT
#include "device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "results.h"
#include "tc_script.h"

namespace jxqos {

unsigned lock_wait_shortened_ms = 0;

namespace {

// The directory of every script and lock file.
constexpr const char *kScriptDir = "/var";
static_assert(std::string_view(kScriptPrefix).starts_with("/var/"),
              "scripts and locks are made in kScriptDir");

constexpr mode_t kLockMode = 0600;
constexpr int kLockOpenFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// Something planted at the path again and again, or a lock replaced while
// waited for: give up after these rounds.
constexpr int kOpenRounds = 4;
// A waiter looks every millisecond: another process's holds with a gap of a
// millisecond between them do not shut it out.
constexpr timespec kPoll{0, 1000000};

// In 64 bits on every CPU: a 32-bit count of milliseconds wraps after 24.8
// days of uptime.
int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// tc reads scripts by path: in a directory where someone else may rename or
// remove files, no check of a file helps. Only the owner (root or the caller)
// may change it, unless it is sticky. A symlink to such a directory (/tmp)
// counts as the directory.
int check_script_dir()
{
    struct stat st {};
    if (stat(kScriptDir, &st) != 0)
        return kNoScript;
    const bool owner = st.st_uid == 0 || st.st_uid == process_euid();
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return owner && (!shared || (st.st_mode & S_ISVTX) != 0) ? 0 : kUntrusted;
}

// The lock is a plain file of this user that no one else can open (no mode
// bit beyond 0600), whatever its number of names: another name for it opens
// nothing to anyone else. Anything else was put there by someone else, or
// may be held open by someone else (a 0644 file can be held with a shared
// flock by any user, for ever).
bool lock_file(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == process_euid() &&
           (st.st_mode & 07777 & ~kLockMode) == 0;
}

// The lock counts only while the file locked (opened as st) is the one at
// the path. named is what stands there now: its size is the last holder's,
// whereas st may be of the moment before the wait, when the lock was held.
bool still_at_path(const struct stat &st, const char *path, struct stat &named)
{
    return lstat(path, &named) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino;
}

bool exchange(const char *a, const char *b)
{
    return syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 2 /* RENAME_EXCHANGE */) == 0;
}

constexpr int kGiveUp = -1;
constexpr int kAgain = -2;

// A lock file that a caller killed while replacing a plant made and never
// put in place. Every caller holds its replacement from the moment it made it
// (one that finds it held by someone else gives up on it), and a held lock
// that an exchange brought to the name is held: what no one holds is stale,
// and while it is held here nobody can exchange it, so the name removed is
// the stale file's.
void remove_stale_replacement(const char *name)
{
    const int fd = open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && lock_file(st) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlink(name);
    close(fd);
}

// Puts a fresh lock file, already held, in place of what stands at path: the
// held descriptor, kAgain when a lock of the library's own came to stand
// there meanwhile (it may be held: it is put back, never removed), kGiveUp
// when nothing can be done. An empty directory is removed; a non-empty one
// stays and gives up. The exchange tells what was replaced, so that a lock
// another caller has just made is never lost; a file system that cannot
// exchange gets a plain rename.
int replace_planted(const char *path, const char *temp_name)
{
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return rmdir(path) == 0 ? kAgain : kGiveUp;
    remove_stale_replacement(temp_name);
    char temp[kTempPathSize];
    const int fd = fresh_file(temp_name, temp, kLockMode, false);
    if (fd < 0)
        return kGiveUp;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken for a stale one, and removed by whoever holds it.
        close(fd);
        return kAgain;
    }
    if (exchange(temp, path)) {
        // temp names what stood at path.
        if (lstat(temp, &st) == 0 && !lock_file(st) && (unlink(temp) == 0 || rmdir(temp) == 0))
            return fd;
        exchange(temp, path);
    } else if ((errno == EINVAL || errno == ENOSYS) && rename(temp, path) == 0) {
        return fd;
    }
    unlink(temp);
    close(fd);
    return kAgain;
}

// tc inherits the lock: with the caller's 0 to 2 closed, it must not become
// tc's standard input, output or error (tc would write its errors into it).
int above_standard_streams(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved < 0 ? kNoScript : moved;
}

int wait_for_lock(int fd, int64_t deadline)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return kNoScript;
        // Past, not at, the deadline: the clock counts whole milliseconds,
        // so this waits the whole bound however late in a millisecond it began.
        if (monotonic_ms() > deadline)
            return kBusy;
        nanosleep(&kPoll, nullptr);
    }
    return 0;
}

// The one lock the process holds, if any: calls are single-threaded. A device
// name (never empty) in held_dev says that held_fd is its lock; all of it
// starts as zeros, which cost the file no bytes.
int held_fd;
char held_dev[kIfNameMax + 1];
bool held_passed_on;  // held_fd no longer close-on-exec
int call_scopes = 0;

// The locked descriptor of the device's lock file, else kUntrusted, kBusy or
// kNoScript; unfinished tells whether the last holder died holding it.
int lock_device(const char *dev, bool &unfinished)
{
    if (const int rc = check_script_dir(); rc != 0)
        return rc;
    char path[kScriptPathSize];
    char temp_name[kScriptPathSize];
    format_text(path, sizeof path, "%s-%s%s", kScriptPrefix, dev, kLockSuffix);
    format_text(temp_name, sizeof temp_name, "%s-%s%s", kScriptPrefix, dev, kLockTempSuffix);
    const unsigned bound = lock_wait_shortened_ms != 0 ? lock_wait_shortened_ms : kLockWaitMs;
    const int64_t deadline = monotonic_ms() + bound;
    for (int round = 0; round < kOpenRounds; ++round) {
        struct stat st {};
        int fd = open(path, kLockOpenFlags, kLockMode);
        if (fd >= 0 && (fstat(fd, &st) != 0 || !lock_file(st))) {
            close(fd);
            fd = -1;
            errno = EEXIST;
        }
        if (fd < 0) {
            if (!planted(errno))
                return kNoScript;
            fd = replace_planted(path, temp_name);
            if (fd == kGiveUp)
                return kNoScript;
            if (fd < 0 || fstat(fd, &st) != 0)
                continue;
        }
        // Ours whatever the umask, and never readable by others, who could
        // otherwise hold it with flock.
        if ((st.st_mode & 07777) != kLockMode)
            fchmod(fd, kLockMode);
        if (const int rc = wait_for_lock(fd, deadline); rc != 0) {
            close(fd);
            return rc;
        }
        if (struct stat named{}; still_at_path(st, path, named)) {
            unfinished = named.st_size != 0;
            return above_standard_streams(fd);
        }
        close(fd);
    }
    return kNoScript;
}

}  // namespace

bool planted(int error)
{
    return error == ELOOP || error == EISDIR || error == ENXIO || error == EACCES ||
           error == EPERM || error == EEXIST;
}

bool remove_own_file(const char *name)
{
    struct stat st {};
    return lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == process_euid() &&
           unlink(name) == 0;
}

int fresh_file(const char *name, char (&made)[kTempPathSize], mode_t mode, bool reclaim)
{
    constexpr int kFlags =
        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    format_text(made, sizeof made, "%s", name);
    int fd = open(made, kFlags, mode);
    if (fd < 0 && errno == EEXIST && reclaim && remove_own_file(made))
        fd = open(made, kFlags, mode);
    if (fd < 0 && errno == EEXIST) {
        format_text(made, sizeof made, "%s.XXXXXX", name);
        fd = mkostemp(made, O_CLOEXEC);
    }
    if (fd >= 0 && fchmod(fd, mode) != 0) {
        unlink(made);
        close(fd);
        return -1;
    }
    return fd;
}

bool script_dir_unwritable()
{
    struct statvfs fs {};
    return statvfs(kScriptDir, &fs) != 0 ? errno == ENOENT : (fs.f_flag & ST_RDONLY) != 0;
}

void remove_device_files(const char *dev)
{
    char path[kScriptPathSize];
    for (std::size_t kind = 0; kind < kScriptKindCount; ++kind) {
        format_script_path(path, sizeof path, static_cast<ScriptKind>(kind), dev);
        unlink(path);
    }
    format_text(path, sizeof path, "%s-%s%s", kScriptPrefix, dev, kScriptTempSuffix);
    remove_own_file(path);
    format_text(path, sizeof path, "%s-%s%s", kScriptPrefix, dev, kLockTempSuffix);
    remove_stale_replacement(path);
}

void pass_device_lock_on()
{
    if (held_dev[0] != '\0' && !held_passed_on)
        held_passed_on = fcntl(held_fd, F_SETFD, 0) == 0;
}

// The flock belongs to the open file description, which every program
// started during the hold shares (tc, what tc left running, what another
// thread started): closing this descriptor alone would leave them holding
// it. So the hold ends with an unlock, after the marker is cut, so that the
// cut never lands in the next holder's hold.
void release_device_lock()
{
    if (held_dev[0] == '\0')
        return;
    if (ftruncate(held_fd, 0) != 0) {
        // Nothing to be done: a marker left standing costs the next holder a
        // removal of the device's scripts, which the next setup writes anew.
        // More is cleaned up than needed, never less.
    }
    flock(held_fd, LOCK_UN);
    close(held_fd);
    held_dev[0] = '\0';
    held_passed_on = false;
}

int DeviceHold::take(const char *dev)
{
    end();
    // dev is a valid device name, so never empty: an empty held_dev never matches.
    if (std::strcmp(held_dev, dev) != 0) {
        release_device_lock();
        bool unfinished = false;
        const int fd = lock_device(dev, unfinished);
        if (fd < 0)
            return fd;
        // The last holder died midway: a script may be torn, a temporary
        // left. The device's files start afresh, as after a teardown.
        if (unfinished)
            remove_device_files(dev);
        if (ftruncate(fd, 1) != 0) {
            // The hold goes on unmarked. Where even one byte is refused (a
            // file size limit of 0, SIGXFSZ ignored), every script is refused
            // too and removed whole, so no torn script is left for the
            // marker to tell of.
        }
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
        release_device_lock();
}

CallLocks::CallLocks() { ++call_scopes; }

CallLocks::~CallLocks()
{
    if (--call_scopes == 0)
        release_device_lock();
}

}  // namespace jxqos
