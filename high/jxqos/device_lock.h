// One writer per device across processes: while a call writes and runs a
// device's scripts, or removes them, it holds the device's lock file.
#ifndef JXQOS_DEVICE_LOCK_H
#define JXQOS_DEVICE_LOCK_H

namespace jxqos {

// "/var/tc-<dev>.lock", mode 0600, owned by the caller's user; kept for good.
inline constexpr const char *kLockSuffix = ".lock";

// How long a call waits for another process's hold before it gives up. A hold
// lasts one script's write and tc run (well under a second for the largest
// trees); five seconds cover a queue of waiters, and a hold that lasts longer
// is stuck or hostile: the step fails then instead of hanging the caller.
inline constexpr unsigned kLockWaitMs = 5000;

class DeviceLock {
public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;
    ~DeviceLock() { release(); }

    // 0 once held; kBusy when another process held it for kLockWaitMs;
    // kNoScript when no lock file can be had (no /var, a read-only or full
    // /var, a directory in its place). The name must be a valid device name.
    int take(const char *dev);
    void release();

private:
    int fd_ = -1;
};

}  // namespace jxqos

#endif
