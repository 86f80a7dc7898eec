/* SPDX-License-Identifier: MIT */
// One writer per device across processes: while a call writes and runs a
// device's scripts, or removes them, it holds the device's lock file.
#ifndef JXQOS_DEVICE_LOCK_H
#define JXQOS_DEVICE_LOCK_H

#include <sys/types.h>

#include <cstddef>

namespace jxqos {

// "/var/tc-<dev>.lock", mode 0600, owned by the caller's user; kept for good.
inline constexpr const char *kLockSuffix = ".lock";

// How long a call waits for another process's hold before it gives up. A hold
// lasts the write and tc run of one device's scripts in a row (well under a
// second for the largest trees); five seconds cover a queue of waiters, and a
// hold that lasts longer is stuck or hostile: the step fails then instead of
// hanging the caller.
inline constexpr unsigned kLockWaitMs = 5000;
// A shorter bound in place of kLockWaitMs, 0 for none. Not exported; the unit
// tests shorten waits with it. Zero-initialised, so it costs the file no bytes.
extern unsigned lock_wait_shortened_ms;

// A script's (or a teardown's) use of its device's lock. The process holds
// one device's lock at a time. Inside a CallLocks scope the hold outlives the
// script, so that the next script of the same device finds it held and no
// other process's script comes between the two; a script of another device
// gives it up first, so no two callers ever wait for each other. Outside a
// scope each script is a hold of its own.
class DeviceHold {
public:
    DeviceHold() = default;
    DeviceHold(const DeviceHold &) = delete;
    DeviceHold &operator=(const DeviceHold &) = delete;
    ~DeviceHold() { end(); }

    // 0 once held; kUntrusted, with nothing touched, when others may change
    // the script directory; kBusy when another process held the lock for
    // kLockWaitMs; kNoScript when no lock file can be had (no /var, a
    // read-only or full /var, a non-empty directory in its place, no
    // descriptor left). The name must be a valid device name.
    int take(const char *dev);
    // Done with the lock: it is released unless a CallLocks scope keeps it.
    void end();

private:
    bool taken_ = false;
};

// The extent of one call into the library: the lock still held at its end is
// released then.
class CallLocks {
public:
    CallLocks();
    CallLocks(const CallLocks &) = delete;
    CallLocks &operator=(const CallLocks &) = delete;
    ~CallLocks();
};

// Gives up the lock the process holds, scope or not: before the caller's
// logger runs, which may block or fork.
void release_device_lock();

// While a hold lasts the lock file is one byte long, and empty once it ended:
// a caller killed midway (by a watchdog, by SIGXFSZ while writing) leaves it
// long, and the next holder then removes the device's scripts and
// temporaries, of which one may be torn. A hold lasts until tc has ended.
//
// Lets the programs started from now on inherit the lock, until the hold
// ends (the library starts nothing but tc meanwhile): a tc holds it as long
// as it runs, even when its caller is killed, and the next caller waits for
// it as for any holder. A hold that ends unlocks it for every one of them:
// a program that tc left running, or that another thread started
// meanwhile, keeps no lock.
void pass_device_lock_on();

// Removes the device's scripts of every kind, and its temporaries that are
// the library's own.
void remove_device_files(const char *dev);

// True when the script directory is missing or read-only: no lock file and
// no script can exist there.
bool script_dir_unwritable();

// The errors of an open that mean someone else's object stands at the path: a
// link (ELOOP), a directory (EISDIR), a FIFO or socket (ENXIO), a file the
// kernel keeps root from opening in a sticky directory (EACCES, EPERM), or a
// file that is not the library's own (EEXIST).
bool planted(int error);

// The library's temporaries of a device, "/var/tc-<dev><suffix>": the fresh
// script file renamed over something planted at a script's path, and the
// lock file made to replace something planted at the lock path. No device
// name holds a ':', so no other device's file has these names. What a killed
// caller left at them is removed by the next hold that finds it unfinished,
// by a teardown, and (the script's) by the next replacement.
inline constexpr const char *kScriptTempSuffix = ":script";
inline constexpr const char *kLockTempSuffix = ".lock:new";

// Removes name if it is a plain file of this user (the library's own): true
// when it did.
bool remove_own_file(const char *name);

// A fresh file of this user made exclusively at name, of the given mode
// whatever the umask, close-on-exec; the name it got is in made. With reclaim
// (only under the device's lock: no one else may be using the name) a file
// of the library's own at name is removed first; otherwise, and where someone
// else's object stands there, the file gets a name of its own beside it. -1
// when none can be made.
inline constexpr std::size_t kTempPathSize = 96;
int fresh_file(const char *name, char (&made)[kTempPathSize], mode_t mode, bool reclaim);

}  // namespace jxqos

#endif
