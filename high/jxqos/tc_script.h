/* SPDX-License-Identifier: MIT */
// What every family shares: script kinds and paths, the device-name rule,
// Script (create, write, run), the step helpers and the shared writers.
#ifndef JXQOS_TC_SCRIPT_H
#define JXQOS_TC_SCRIPT_H

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "device_lock.h"

namespace jxqos {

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

inline constexpr std::size_t kIfNameMax = 15;

// The kernel's rule for interface names: 1 to 15 bytes, not "." or "..",
// no '/', ':', white space (0xa0, its no-break space, included) or other
// control character; and none of the bytes tc's batch reader gives a meaning
// ('#', quotes, backslash). Device names reach file paths and tc command
// lines, so every name is checked before use.
//
// Paths are the devices' own: no two names taken make the same path. A name
// that ends in a filter kind's word after a name taken ("eth0-tafilter",
// whose setup script would be eth0's tafilter script) is refused; the name
// before it keeps its paths.
bool valid_device_name(const char *dev);

// Builds "/var/tc-<dev><suffix>", cut to the buffer's size.
void format_script_path(char *buf, std::size_t size, ScriptKind kind, const char *dev);

inline constexpr std::size_t kScriptPathSize = 81;
inline constexpr std::size_t kBatchCommandSize = 92;
inline constexpr std::size_t kBatchCommandLimit = 91;

// Runs a command line through the platform's runner, as system(3) would:
// with SIGCHLD blocked in the calling thread when the caller has a handler
// for it, so that a handler that reaps children cannot take tc's status from
// the runner's wait. The caller's mask is back when it returns, and a SIGCHLD that came
// meanwhile reaches its handler then. The program started inherits the
// device's lock, so that it holds it until it ends, even when the caller is
// killed meanwhile. Its result is the runner's.
int run_command(const char *cmdline);
// Set by run_command when the runner could not start the program (a
// negative result); the entry point that logs the operation's failure reads
// and clears it.
extern bool tc_not_started;

// The effective user id of the process, read once: the owner every script
// and lock file of the library's must have.
uid_t process_euid();

// A script's lines on their way to its file: each line is formatted into a
// buffer of the library's own, which goes to the file whenever the next line
// would not fit and when the script ends, so a script of up to a buffer's
// size reaches its file in one write and a longer one (a tree of hundreds of
// queues) in several. Nothing is allocated. A line that cannot be written
// (a failed write, or a line longer than the whole buffer, which no line of
// the library's comes near) marks the stream failed for good, and every later
// print fails too.
inline constexpr std::size_t kScriptBufferSize = 4096;

class ScriptStream {
public:
    // The buffer is written before it is read: clearing 4 KiB per script
    // would cost every call for nothing.
    // cppcheck-suppress uninitMemberVar
    explicit ScriptStream(int fd = -1) : fd_(fd) {}
    ScriptStream(const ScriptStream &) = delete;
    ScriptStream &operator=(const ScriptStream &) = delete;

    // Begins a script on fd: an empty buffer, nothing written.
    void start(int fd)
    {
        fd_ = fd;
        failed_ = false;
        used_ = 0;
        written_ = 0;
    }
    // The characters printed, or -1 (and the stream failed).
    int vprint(const char *format, va_list args);
    // Writes out the buffered lines: 0, or -1 when the stream has failed.
    int flush();
    bool failed() const { return failed_; }
    // The bytes that reached the file so far.
    off_t written() const { return written_; }
    int fd() const { return fd_; }

private:
    int fd_;
    bool failed_ = false;
    std::size_t used_ = 0;
    off_t written_ = 0;
    char buffer_[kScriptBufferSize];
};

// What fprintf is to a FILE: one line, formatted into the script's buffer.
[[gnu::format(printf, 2, 3)]] int script_printf(ScriptStream *script, const char *format, ...);
// What snprintf is, with the conversions of script_printf: a path or command
// into buf, cut to its size and always terminated.
[[gnu::format(printf, 3, 4)]] int format_text(char *buf, std::size_t size, const char *format, ...);

// One script of one device, from open to run. It is written only into a file
// of this user that no one else can have written or still hold open (a plain
// file with one name and no mode bit beyond 0644; mode 0644 whatever the
// umask; close-on-exec): whatever else stands at its path (a link, a FIFO,
// another user's file, one others could write) is replaced by a fresh file
// made exclusively beside it and renamed over it, so that nothing planted
// there is ever followed, opened or run. An earlier script of the library's
// at the path is overwritten in place and cut to the new script's length only
// when it was longer. The device's lock is held from open until the run has
// ended (by tc itself, should the caller die meanwhile), so no other caller
// writes the path while a tc may read it. A script given up before run()
// stays at its path unrun, with the lines written so far.
//
// A Script holds its buffer in its owner's frame, so a function that owns
// one is never inlined ([[gnu::noinline]]): inlined into an operation of
// several steps, or into one that picks between two owners, its buffer would
// stay on the stack beneath the other owner's buffer and tc run.
class Script {
public:
    Script() = default;
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    ~Script();

    // 0; kInvalid for a device name that fails valid_device_name();
    // kUntrusted when others may change /var; kBusy when another process
    // holds the device's lock too long; kNoScript when the file cannot be
    // created or a directory stands at its path.
    int open(ScriptKind kind, const char *dev);
    // Closes the script and runs "tc -batch <path>": the raw wait status of
    // tc, a negative value when it could not start; kIoError, with nothing
    // left at the path and tc not started, when the script did not reach its
    // file whole; kNoScript when no script is open.
    int run();
    ScriptStream *stream() { return &stream_; }

private:
    int close_file();

    ScriptStream stream_;
    off_t old_size_ = 0;  // of the file the script overwrites
    DeviceHold hold_;
    char path_[kScriptPathSize] = {};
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

// What a line writer returns: 0, the negative result of a failed print, or
// kInvalid for refused values (nothing is written then). A writer's own
// family keeps it in its file; the writers here serve several families.
//
// An operation that goes on whatever a line's result says passes it to
// keep_going(): a failed print leaves the stream failed, which run() reports
// as kIoError, and a refused line is left out of a script that still
// runs (tc gets what the other lines say).
constexpr void keep_going(int line_result) { static_cast<void>(line_result); }

// The lines of the writers here as they print them, and the words the cake
// line prints; jxqosctl's line model reads its shapes of them from these.
constexpr const char *kCakeLine =
    "qdisc %s dev %s handle %x:%x parent %x:%x cake bandwidth %ukbit %s %s overhead %d %s %s %s %s "
    "tzo-ack-clfy\n";
constexpr const char *kCakeRaw = "raw";          // an egress cake's, in the second word
constexpr const char *kCakeIngress = "ingress";  // an ingress cake's, after the flow mode
constexpr const char *kCakeAckFilter = "ack-filter-aggressive";
constexpr const char *kCakeNoAckFilter = "no-ack-filter";
constexpr const char *kFqCodelLine = "qdisc %s dev %s handle %x:%x parent %x:%x fq_codel\n";

[[nodiscard]] int write_cake(ScriptStream *script, const char *cmd, const char *dev,
                             uint32_t handle, uint32_t parent, uint32_t bandwidth_kbit,
                             const char *diffserv, int32_t overhead, const char *atm_mode,
                             const char *flow_mode, uint8_t ingress, uint8_t ack_filter);
[[nodiscard]] int write_fq_codel(ScriptStream *script, const char *cmd, const char *dev,
                                 uint32_t handle, uint32_t parent);

// Packet priorities 1 to 8, which the LAN priority and DSCP filters map; the
// others have no table entry and are refused with kInvalid.
inline constexpr uint16_t kPacketPriorities = 8;
constexpr bool valid_priority(uint16_t priority)
{
    return priority >= 1 && priority <= kPacketPriorities;
}

// The mask of the packet priority that the LAN priority and DSCP filters
// match.
inline constexpr uint32_t kPriorityMask = 0xffff;

// The RED children of the NSS and PPE trees.
inline constexpr uint32_t kRedAvpkt = 1400;
// value * num / Den, rounded down, where (Den - 1) * num fits 32 bits. The
// product may pass 32 bits; the quotient is taken in 32-bit steps, which a
// compiler does by multiplication for a constant Den, so a 32-bit CPU links
// no 64-bit division routine.
template <uint32_t Den>
constexpr uint64_t scale_down(uint32_t value, uint32_t num)
{
    return uint64_t{value / Den} * num + value % Den * num / Den;
}

// rate * 1024 / 1600 (= rate * 16 / 25), rounded down. Multi-gigabit lines are
// real: from 2^22 kbit/s (about 4.2 Gbit/s) on, 32 bits would wrap the product.
constexpr uint64_t red_quotient(uint32_t rate_kbit) { return scale_down<25>(rate_kbit, 16); }
static_assert(red_quotient(UINT32_MAX) == uint64_t{UINT32_MAX} * 1024u / 1600u &&
                  red_quotient(4194304) == uint64_t{4194304} * 1024u / 1600u &&
                  red_quotient(1599) == 1599u * 1024u / 1600u,
              "the RED quotient is exact");
// A tree's default child carries the mark; an empty word still leaves its
// blank in the line.
constexpr const char *default_word(bool is_default) { return is_default ? "set_default" : ""; }

}  // namespace jxqos

#endif
