// SPDX-License-Identifier: MIT
#include "tc_script.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "results.h"
#include "tc_handle.h"
#include "tzocsock/tzocsock.h"

namespace jxqos {
namespace {

constexpr std::array<const char *, kScriptKindCount> kSuffixes{
    ".setup",                // setup
    "-tafilter.setup",       // tafilter
    "-guestfilter.setup",    // guest_filter
    "-ppelanfilter.setup",   // ppe_lan_filter
    "-qcadscpfilter.setup",  // dscp_filter
    ".switch",               // switch_state: written by the platform, removed by teardown
    ".change",               // change
};

// '/' and ':' the kernel refuses itself; tc's batch reader ends a line at '#'
// and joins words from a leading quote to the next one, so those would let a
// name cut or reshape the command it stands in.
constexpr const char kRefusedInName[] = "/:#\"'\\";

// The kernel's isspace() counts the Latin-1 no-break space as white space too.
constexpr unsigned char kLatin1Space = 0xa0;

// Where one kind's file name ends in another's (".setup" in
// "-tafilter.setup"), the part before it ("-tafilter") is a tail that makes
// two devices share a path: the setup script of "eth0-tafilter" would be the
// tafilter script of "eth0". These are those tails, found in the table above:
// the first size bytes of a kind's name.
struct SharedTail {
    uint8_t kind;
    uint8_t size;
};
constexpr bool shares_tail(std::string_view longer, std::string_view shorter)
{
    return shorter.size() < longer.size() && longer.ends_with(shorter);
}
constexpr std::size_t count_shared_tails()
{
    std::size_t count = 0;
    for (std::string_view longer : kSuffixes) {
        for (std::string_view shorter : kSuffixes)
            count += shares_tail(longer, shorter);
    }
    return count;
}
constexpr std::array<SharedTail, count_shared_tails()> kSharedTails = [] {
    std::array<SharedTail, count_shared_tails()> tails{};
    std::size_t next = 0;
    for (std::size_t kind = 0; kind < kScriptKindCount; ++kind) {
        const std::string_view longer = kSuffixes[kind];
        for (std::string_view shorter : kSuffixes) {
            if (shares_tail(longer, shorter))
                tails[next++] = {static_cast<uint8_t>(kind),
                                 static_cast<uint8_t>(longer.size() - shorter.size())};
        }
    }
    return tails;
}();
static_assert(kSharedTails.size() == 4 && std::string_view(kSuffixes[kSharedTails[0].kind],
                                                           kSharedTails[0].size) == "-tafilter",
              "the four filter kinds end in the setup kind's name");
// The lock and the temporaries share no tail with a script: ".lock" ends no
// kind's name and no kind's name ends it, and a temporary's name holds a ':',
// which no device name does.
static_assert([] {
    for (std::string_view kind : kSuffixes) {
        if (shares_tail(kind, kLockSuffix) || shares_tail(kLockSuffix, kind) || kind == kLockSuffix)
            return false;
    }
    return std::string_view(kScriptTempSuffix).find(':') != std::string_view::npos &&
           std::string_view(kLockTempSuffix).find(':') != std::string_view::npos;
}());
// No interface name holds two tails, so the name before a tail needs no
// check of its own tails.
static_assert(std::ranges::all_of(kSharedTails, [](const SharedTail &tail) {
    return std::size_t{tail.size} * 2 > kIfNameMax;
}));

// "." and "..", which name directories.
bool dots(const char *dev, std::size_t len)
{
    return dev[0] == '.' && (len == 1 || (len == 2 && dev[1] == '.'));
}

// A name that ends in a shared tail after another name would make that
// name's path: it is refused, and the shorter name keeps its paths. The part
// before the tail has the bytes and length of an interface name already, so
// it is one unless it is "." or "..".
bool shares_a_path(const char *dev, std::size_t len)
{
    for (const SharedTail &tail : kSharedTails) {
        if (len > tail.size &&
            std::strncmp(dev + len - tail.size, kSuffixes[tail.kind], tail.size) == 0 &&
            !dots(dev, len - tail.size))
            return true;
    }
    return false;
}

}  // namespace

// kSuffixes holds pointers: cppcheck takes its element for an integer.
// cppcheck-suppress CastIntegerToAddressAtReturn
const char *script_suffix(ScriptKind kind) { return kSuffixes[static_cast<std::size_t>(kind)]; }

bool valid_device_name(const char *dev)
{
    if (dev == nullptr)
        return false;
    const std::size_t len = strnlen(dev, kIfNameMax + 1);
    if (len == 0 || len > kIfNameMax || dots(dev, len))
        return false;
    for (const char *p = dev; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7f || c == kLatin1Space || std::strchr(kRefusedInName, c) != nullptr)
            return false;
    }
    return !shares_a_path(dev, len);
}

void format_script_path(char *buf, std::size_t size, ScriptKind kind, const char *dev)
{
    format_text(buf, size, "%s-%s%s", kScriptPrefix, dev, script_suffix(kind));
}

namespace {

// Open flags that never follow a link, block on a FIFO or take a terminal,
// and keep the script out of every program the caller starts.
constexpr int kScriptOpenFlags =
    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kScriptMode = 0644;

// A file the library may write in place: a plain file of this user with no
// other name, which no one else can ever have held open for writing (no mode
// bit beyond 0644). Its mode is made 0644 when a umask took bits off.
bool own_script_file(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == process_euid() && st.st_nlink == 1 &&
           (st.st_mode & 07777 & ~kScriptMode) == 0;
}

// A fresh file renamed over whatever else stands at the path: someone
// re-creating the path meanwhile cannot make the step fail. A directory
// there stays, gives no file and leaves no temporary.
int replace_script_file(const char *path, const char *dev)
{
    char name[kScriptPathSize];
    char temp[kTempPathSize];
    format_text(name, sizeof name, "%s-%s%s", kScriptPrefix, dev, kScriptTempSuffix);
    const int fd = fresh_file(name, temp, kScriptMode, true);
    if (fd >= 0 && rename(temp, path) != 0) {
        unlink(temp);
        close(fd);
        return -1;
    }
    return fd;
}

// A script file at the path, only ever written by this user, with the size
// of what it holds: the caller's own file, overwritten in place (old_size its
// earlier script's), or a fresh one (old_size 0); a directory at the path, or
// no /var, gives no file.
int open_script_file(const char *path, const char *dev, off_t &old_size)
{
    old_size = 0;
    const int fd = open(path, kScriptOpenFlags, kScriptMode);
    if (fd < 0)
        return planted(errno) ? replace_script_file(path, dev) : -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && own_script_file(st) &&
        ((st.st_mode & 07777) == kScriptMode || fchmod(fd, kScriptMode) == 0)) {
        old_size = st.st_size;
        return fd;
    }
    close(fd);
    return replace_script_file(path, dev);
}

// Writes all of size bytes: false on a failed (or empty) write.
bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int run_batch(const char *path)
{
    char command[kBatchCommandSize];
    format_text(command, kBatchCommandLimit, "tc -batch %s", path);
    return run_command(command);
}

}  // namespace

static_assert(sizeof "/var/tc-" - 1 + kIfNameMax + sizeof "-qcadscpfilter.setup" - 1 <
                  kScriptPathSize,
              "the longest script path fits the path buffer");

bool tc_not_started;

int run_command(const char *cmdline)
{
    // Only a handler of the caller's can take tc's status: at SIG_DFL the
    // kernel drops SIGCHLD, and at SIG_IGN it reaps tc itself, which no mask
    // changes. Blocking costs a queued signal per run, so only a handler gets it.
    struct sigaction child_action {};
    sigaction(SIGCHLD, nullptr, &child_action);
    const bool handled = (child_action.sa_flags & SA_SIGINFO) != 0 ||
                         (child_action.sa_handler != SIG_DFL && child_action.sa_handler != SIG_IGN);
    sigset_t child_signal;
    sigset_t callers_mask;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    if (handled)
        pthread_sigmask(SIG_BLOCK, &child_signal, &callers_mask);
    pass_device_lock_on();
    const int status = system_no_sh(cmdline);
    if (status < 0)
        tc_not_started = true;
    if (handled)
        pthread_sigmask(SIG_SETMASK, &callers_mask, nullptr);
    return status;
}

uid_t process_euid()
{
    static const uid_t euid = geteuid();
    return euid;
}

int ScriptStream::flush()
{
    if (!failed_ && !write_all(fd_, buffer_, used_))
        failed_ = true;
    if (!failed_)
        written_ += static_cast<off_t>(used_);
    used_ = 0;
    return failed_ ? -1 : 0;
}

namespace {

// A line being formatted into [out, out + size): what does not fit is
// counted and not stored.
// value / 10 as a multiplication, exact for every 32-bit value: a size-optimised
// build would otherwise call a division routine for every digit on a CPU
// without a divide instruction, and link one in.
constexpr uint32_t divide_by_ten(uint32_t value)
{
    // The product is 64 bits wide (uint64_t{value}); cppcheck reads 32.
    // cppcheck-suppress shiftTooManyBits
    return static_cast<uint32_t>((uint64_t{value} * 0xcccccccdu) >> 35);
}
static_assert(divide_by_ten(UINT32_MAX) == UINT32_MAX / 10 && divide_by_ten(99) == 9 &&
                  divide_by_ten(100) == 10 && divide_by_ten(4294967289u) == 429496728u,
              "the quotient by ten is exact");

// value / 10 of a 64-bit value in 32-bit steps of 16 bits each, the
// remainder in rem: no 64-bit division routine either.
constexpr uint64_t divide_by_ten(uint64_t value, uint32_t &rem)
{
    const auto high = static_cast<uint32_t>(value >> 32);
    const uint32_t high_tenth = divide_by_ten(high);
    uint32_t carry = high - high_tenth * 10;
    uint32_t low_tenth = 0;
    for (int shift = 16; shift >= 0; shift -= 16) {
        const uint32_t part = carry << 16 | (static_cast<uint32_t>(value) >> shift & 0xffffu);
        const uint32_t tenth = divide_by_ten(part);
        carry = part - tenth * 10;
        low_tenth = low_tenth << 16 | tenth;
    }
    rem = carry;
    return uint64_t{high_tenth} << 32 | low_tenth;
}
constexpr bool divides_by_ten(uint64_t value)
{
    uint32_t rem = 0;
    return divide_by_ten(value, rem) == value / 10 && rem == value % 10;
}
static_assert(divides_by_ten(UINT64_MAX) && divides_by_ten(uint64_t{UINT32_MAX} + 1) &&
                  divides_by_ten(0x9ffff'ffffffffull) && divides_by_ten(12345678901234567890ull),
              "the 64-bit quotient by ten is exact");

class LineSink {
public:
    LineSink(char *out, std::size_t size) : out_(out), size_(size) {}

    void put(const char *text, std::size_t n)
    {
        if (length_ < size_)
            std::memcpy(out_ + length_, text, n < size_ - length_ ? n : size_ - length_);
        length_ += n;
    }
    void put(const char *text)
    {
        const char *shown = text != nullptr ? text : "(null)";
        put(shown, std::strlen(shown));
    }
    void put_decimal(unsigned long long value)
    {
        char digits[24];
        char *first = digits + sizeof digits;
        while (value > UINT32_MAX) {
            uint32_t digit = 0;
            value = divide_by_ten(value, digit);
            *--first = static_cast<char>('0' + digit);
        }
        auto low = static_cast<uint32_t>(value);
        do {
            const uint32_t tenth = divide_by_ten(low);
            *--first = static_cast<char>('0' + (low - tenth * 10));
            low = tenth;
        } while (low != 0);
        put(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }
    void put_hex(uint32_t value)
    {
        char digits[8];
        char *first = digits + sizeof digits;
        do {
            *--first = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        put(first, static_cast<std::size_t>(digits + sizeof digits - first));
    }
    std::size_t length() const { return length_; }

private:
    char *out_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// The conversions of the script lines, as printf formats them: %s, %d, %u,
// %x, %#x and %llu, without width or precision. The length of the line, or
// -1 for any other conversion.
// The analyser does not see that args comes from the caller's va_start.
// NOLINTBEGIN(clang-analyzer-valist.Uninitialized)
long format_line(char *out, std::size_t size, const char *format, va_list args)
{
    LineSink line(out, size);
    for (const char *p = format;; ++p) {
        const std::size_t text = std::strcspn(p, "%");
        line.put(p, text);
        p += text;
        if (*p == '\0')
            break;
        const bool alternate = p[1] == '#';
        p += alternate ? 2 : 1;
        const bool wide = p[0] == 'l' && p[1] == 'l';
        p += wide ? 2 : 0;
        if (*p == 's' && !alternate && !wide) {
            line.put(va_arg(args, const char *));
        } else if (*p == 'd' && !alternate && !wide) {
            const int value = va_arg(args, int);
            if (value < 0)
                line.put("-", 1);
            line.put_decimal(value < 0 ? 0u - static_cast<unsigned>(value)
                                       : static_cast<unsigned>(value));
        } else if (*p == 'u' && !alternate) {
            line.put_decimal(wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned));
        } else if (*p == 'x' && !wide) {
            const unsigned value = va_arg(args, unsigned);
            if (alternate && value != 0)
                line.put("0x", 2);
            line.put_hex(value);
        } else if (*p == '%' && !alternate && !wide) {
            line.put("%", 1);
        } else {
            return -1;
        }
    }
    return static_cast<long>(line.length());
}
// NOLINTEND(clang-analyzer-valist.Uninitialized)

}  // namespace

int ScriptStream::vprint(const char *format, va_list args)
{
    if (failed_)
        return -1;
    va_list again;
    va_copy(again, args);
    long n = format_line(buffer_ + used_, sizeof buffer_ - used_, format, args);
    // A line that does not fit behind the others starts an empty buffer.
    if (n >= 0 && static_cast<std::size_t>(n) > sizeof buffer_ - used_)
        n = used_ > 0 && flush() == 0 ? format_line(buffer_, sizeof buffer_, format, again) : -1;
    va_end(again);
    if (n < 0 || static_cast<std::size_t>(n) > sizeof buffer_ - used_) {
        failed_ = true;
        return -1;
    }
    used_ += static_cast<std::size_t>(n);
    return static_cast<int>(n);
}

int script_printf(ScriptStream *script, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = script->vprint(format, args);
    va_end(args);
    return n;
}

int format_text(char *buf, std::size_t size, const char *format, ...)
{
    if (size == 0)
        return -1;
    va_list args;
    va_start(args, format);
    const long n = format_line(buf, size - 1, format, args);
    va_end(args);
    const std::size_t stored = n < 0 ? 0 : static_cast<std::size_t>(n);
    buf[stored < size - 1 ? stored : size - 1] = '\0';
    return static_cast<int>(n);
}

Script::~Script()
{
    if (stream_.fd() >= 0)
        close_file();
}

int Script::open(ScriptKind kind, const char *dev)
{
    if (!valid_device_name(dev))
        return kInvalid;
    format_script_path(path_, sizeof path_, kind, dev);
    if (const int rc = hold_.take(dev); rc != 0)
        return rc;
    const int fd = open_script_file(path_, dev, old_size_);
    if (fd < 0) {
        hold_.end();
        return kNoScript;
    }
    stream_.start(fd);
    return 0;
}

// Closes the script, cut to its length when the file held more before. One
// that did not reach its file whole is removed: nothing at the path looks
// like a script that was written.
int Script::close_file()
{
    const int fd = stream_.fd();
    const bool whole = stream_.flush() == 0 &&
                       (old_size_ <= stream_.written() || ftruncate(fd, stream_.written()) == 0);
    const bool closed = close(fd) == 0;
    stream_.start(-1);
    if (!whole || !closed) {
        unlink(path_);
        return kIoError;
    }
    return 0;
}

int Script::run()
{
    if (stream_.fd() < 0)
        return kNoScript;
    int rc = close_file();
    if (rc == 0)
        rc = run_batch(path_);
    hold_.end();
    return rc;
}

int write_fq_codel(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
                   uint32_t parent)
{
    return print_result(script_printf(script, kFqCodelLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent)));
}

int write_cake(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
               uint32_t parent, uint32_t bandwidth_kbit, const char *diffserv, int32_t overhead,
               const char *atm_mode, const char *flow_mode, uint8_t ingress, uint8_t ack_filter)
{
    const char *raw_word = ingress != 0 ? "" : kCakeRaw;
    const char *ingress_word = ingress != 0 ? kCakeIngress : "";
    const char *ack_word = ack_filter != 0 ? kCakeAckFilter : kCakeNoAckFilter;
    return print_result(script_printf(script, kCakeLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      bandwidth_kbit, diffserv, raw_word, overhead, atm_mode,
                                      flow_mode, ingress_word, ack_word));
}

}  // namespace jxqos
