// One writer per device across processes: while a call writes and runs a
// device's scripts, or removes them, it holds the device's lock file.
#ifndef JXQOS_DEVICE_LOCK_H
#define JXQOS_DEVICE_LOCK_H

namespace jxqos {

// "/var/tc-<dev>.lock", mode 0600, owned by the caller's user; kept for good.
inline constexpr const char *kLockSuffix = ".lock";

// How long a call waits for another process's hold before it gives up. A hold
// lasts the write and tc run of one device's scripts in a row (well under a
// second for the largest trees); five seconds cover a queue of waiters, and a
// hold that lasts longer is stuck or hostile: the step fails then instead of
// hanging the caller.
inline constexpr unsigned kLockWaitMs = 5000;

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

    // 0 once held; kBusy when another process held it for kLockWaitMs;
    // kNoScript when no lock file can be had (no /var, a read-only or full
    // /var, a directory in its place). The name must be a valid device name.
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

}  // namespace jxqos

#endif
