// tc batch scripts: where they live, how they are run, and the single-line writers.
#ifndef JXQOS_TC_SCRIPT_H
#define JXQOS_TC_SCRIPT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "device_lock.h"
#include "results.h"
#include "tc_handle.h"

namespace jxqos {

// Indexed by packet priority 1 to 8 (entry p - 1).
inline constexpr std::array<uint32_t, 8> kLanPriorityMajor{1, 1, 1, 2, 2, 2, 3, 4};
inline constexpr std::array<uint32_t, 8> kPriorityDscp{48, 48, 48, 32, 32, 32, 0, 8};

// Script kinds, in the order teardown removes them.
enum class ScriptKind : uint8_t {
    setup,
    tafilter,
    guest_filter,
    ppe_lan_filter,
    dscp_filter,
    switch_state,
    change,
};
inline constexpr std::size_t kScriptKindCount = 7;
inline constexpr const char *kScriptPrefix = "/var/tc";

// The file name suffix of a kind, appended to "/var/tc-<dev>".
const char *script_suffix(ScriptKind kind);

// The kernel's rule for interface names: 1 to 15 bytes, not "." or "..",
// no '/', ':', white space (0xa0, its no-break space, included) or other
// control character; and none of the bytes tc's batch reader gives a meaning
// ('#', quotes, backslash). Device names reach file paths and tc command
// lines, so every name is checked before use.
bool valid_device_name(const char *dev);

// Builds "/var/tc-<dev><suffix>", cut to the buffer's size.
void format_script_path(char *buf, std::size_t size, ScriptKind kind, const char *dev);

inline constexpr std::size_t kScriptPathSize = 81;
inline constexpr std::size_t kBatchCommandSize = 92;
inline constexpr std::size_t kBatchCommandLimit = 91;
// A script is written under its path with this appended, then renamed.
inline constexpr const char *kTempSuffix = ".XXXXXX";

// One script of one device, from open to run. It is written to a file that
// only this call created (exclusively, close-on-exec, mode 0644 whatever the
// umask) and renamed over its path once complete, so that nothing planted at
// the path (a link, a FIFO, another user's file) is ever followed, opened or
// run, and tc reads either the whole script or none. The device's lock is
// held from open until the run has ended. A script given up before run() is
// renamed into place unrun, with the lines written so far.
class Script {
public:
    Script() = default;
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    ~Script();

    // 0; kInvalid for a device name that fails valid_device_name(); kBusy
    // when another process holds the device's lock too long; kNoScript when
    // the file cannot be created or a directory stands at its path.
    int open(ScriptKind kind, const char *dev);
    // Puts the script in place and runs "tc -batch <path>": the raw wait
    // status of tc, a negative value when it could not start, kIoError when
    // the script did not reach its file whole (nothing is left at the path
    // then), kNoScript when it could not be put in place; tc is started only
    // for a whole script at its path.
    int run();
    FILE *stream() const { return stream_; }

private:
    int close_into_place();

    FILE *stream_ = nullptr;
    DeviceLock lock_;
    char path_[kScriptPathSize] = {};
    char temp_path_[kScriptPathSize] = {};
};

// An operation that runs several scripts returns the result of its last step,
// unless that step succeeded and an earlier one failed: then the earlier
// failure is what the caller must hear about.
constexpr int step_result(int earlier, int last) { return last != 0 ? last : earlier; }

// The next step of such an operation: it runs after an earlier step that tc
// rejected (what that step built may still be worth completing), but not after
// one that never reached tc (a negative result), which ends the operation.
template <typename Step>
int then_run(int earlier, Step next)
{
    return earlier < 0 ? earlier : step_result(earlier, next());
}

// A print's result as a writer reports it: 0, or the print's negative result.
constexpr int print_result(int printed) { return printed < 0 ? printed : 0; }

// Single-line writers: 0, the negative result of a failed print, or kInvalid
// for refused values (nothing is written then).
int write_tbf_stab(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                   const char *linklayer, int32_t overhead, uint32_t mtu, uint32_t mpu,
                   uint32_t latency_ms, uint32_t burst, uint32_t rate_kbit);
int write_tbf(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
              uint32_t mtu, uint32_t mpu, uint32_t latency_ms, uint32_t burst, uint32_t rate_kbit);
int write_grx_tbf(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                  uint32_t limit, uint32_t burst, uint32_t rate_kbit, int32_t overhead);
int write_isisc_tbf(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                    uint32_t parent, uint32_t burst, uint32_t rate_kbit);
int write_nsstbl(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                 uint32_t burst, uint32_t rate_kbit, uint32_t accel_mode);
int write_ppetbl(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                 uint32_t burst, uint32_t rate_kbit);
int write_llq(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
              uint32_t default_id);
int write_fq_codel(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent);
int write_prio(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
               uint32_t bands, const char *priomap);
int write_grx_prio(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                   const char *priomap);
int write_cake(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
               uint32_t bandwidth_kbit, const char *diffserv, int32_t overhead,
               const char *atm_mode, const char *flow_mode, uint8_t ingress, uint8_t ack_filter);
int write_htb(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
              uint32_t default_minor);
int write_clsact(FILE *script, const char *cmd, const char *dev);
int write_llq_class(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                    uint32_t classid, uint32_t prio, uint32_t weight);
int write_htb_class(FILE *script, const char *cmd, const char *dev, uint32_t classid,
                    uint32_t parent, uint32_t rate_kbit, uint32_t ceil_kbit, uint32_t burst,
                    int32_t overhead);
int write_filter_del(FILE *script, const char *dev, uint32_t parent, uint32_t prio);
int write_tafilter(FILE *script, const char *cmd, const char *dev, uint32_t parent);
int write_guest_filter_v4(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                          uint16_t prio, const char *prefix, uint32_t flowid);
int write_guest_filter_v6(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                          uint16_t prio, const char *prefix, uint32_t flowid);
// Priorities outside 1 to 8 have no table entry: refused with kInvalid.
int write_lan_priority_filter(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                              uint16_t priority);
int write_dscp_filter_v4(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                         uint16_t priority);
int write_dscp_filter_v6(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                         uint16_t priority);

}  // namespace jxqos

#endif
