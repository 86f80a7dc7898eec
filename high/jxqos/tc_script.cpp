#include "tc_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tzocsock/tzocsock.h"

namespace jxqos {
namespace {

constexpr std::array<const char *, kScriptKindCount> kSuffixes{
    ".setup",                 // setup
    "-tafilter.setup",        // tafilter
    "-guestfilter.setup",     // guest_filter
    "-ppelanfilter.setup",    // ppe_lan_filter
    "-qcadscpfilter.setup",   // dscp_filter
    ".switch",                // switch_state: written by the platform, removed by teardown
    ".change",                // change
};

// '/' and ':' the kernel refuses itself; tc's batch reader ends a line at '#'
// and joins words from a leading quote to the next one, so those would let a
// name cut or reshape the command it stands in.
constexpr const char kRefusedInName[] = "/:#\"'\\";

// The kernel's isspace() counts the Latin-1 no-break space as white space too.
constexpr unsigned char kLatin1Space = 0xa0;

bool valid_priority(uint16_t priority) { return priority >= 1 && priority <= 8; }

}  // namespace

const char *script_suffix(ScriptKind kind) { return kSuffixes[static_cast<std::size_t>(kind)]; }

bool valid_device_name(const char *dev)
{
    if (dev == nullptr || dev[0] == '\0')
        return false;
    if (std::strcmp(dev, ".") == 0 || std::strcmp(dev, "..") == 0)
        return false;
    std::size_t len = 0;
    for (const char *p = dev; *p != '\0'; ++p, ++len) {
        const auto c = static_cast<unsigned char>(*p);
        if (len == kIfNameMax || c <= ' ' || c == 0x7f || c == kLatin1Space ||
            std::strchr(kRefusedInName, c) != nullptr)
            return false;
    }
    return true;
}

void format_script_path(char *buf, std::size_t size, ScriptKind kind, const char *dev)
{
    std::snprintf(buf, size, "%s-%s%s", kScriptPrefix, dev, script_suffix(kind));
}

namespace {

// Open flags that never follow a link, block on a FIFO or take a terminal,
// and keep the script out of every program the caller starts.
constexpr int kScriptOpenFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kScriptMode = 0644;
// Something planted at the path again and again: give up after these rounds.
constexpr int kOpenRounds = 4;

// A file the library may write in place: a plain file of this user with no
// other name, which no one else can ever have held open for writing (no mode
// bit beyond 0644). Its mode is made 0644 when a umask took bits off.
bool own_script_file(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
           (st.st_mode & 07777 & ~kScriptMode) == 0;
}

// The errors of an open that mean someone else's object stands at the path: a
// link (ELOOP), a FIFO or socket (ENXIO), a file the kernel keeps root from
// opening in a sticky directory (EACCES, EPERM), or one that appeared between
// removal and exclusive creation (EEXIST).
bool planted(int error)
{
    return error == ELOOP || error == ENXIO || error == EACCES || error == EPERM ||
           error == EEXIST;
}

// An empty script file at the path, only ever written by this user; a
// directory at the path, or no /var, gives no file.
int open_script_file(const char *path)
{
    for (int round = 0; round < kOpenRounds; ++round) {
        // After a removal the file must be new: made by this call alone.
        const int fd = open(path, kScriptOpenFlags | (round > 0 ? O_EXCL : 0), kScriptMode);
        if (fd < 0) {
            if (!planted(errno) || unlink(path) != 0)
                return -1;
            continue;
        }
        struct stat st{};
        if (fstat(fd, &st) == 0 && own_script_file(st) &&
            ((st.st_mode & 07777) == kScriptMode || fchmod(fd, kScriptMode) == 0) &&
            (st.st_size == 0 || ftruncate(fd, 0) == 0))
            return fd;
        close(fd);
        if (unlink(path) != 0)
            return -1;
    }
    return -1;
}

int run_batch(const char *path)
{
    char command[kBatchCommandSize];
    std::snprintf(command, kBatchCommandLimit, "tc -batch %s", path);
    return system_no_sh(command);
}

}  // namespace

static_assert(sizeof "/var/tc-" - 1 + kIfNameMax + sizeof "-qcadscpfilter.setup" - 1 < kScriptPathSize,
              "the longest script path fits the path buffer");

Script::~Script()
{
    if (stream_ != nullptr)
        close_file();
}

int Script::open(ScriptKind kind, const char *dev)
{
    if (!valid_device_name(dev))
        return kInvalid;
    format_script_path(path_, sizeof path_, kind, dev);
    if (const int rc = hold_.take(dev); rc != 0)
        return rc;
    const int fd = open_script_file(path_);
    stream_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (stream_ == nullptr) {
        if (fd >= 0)
            close(fd);
        hold_.end();
        return kNoScript;
    }
    return 0;
}

// Closes the script. One that did not reach its file whole is removed: nothing
// at the path looks like a script that was written.
int Script::close_file()
{
    const bool write_failed = std::ferror(stream_) != 0;
    const bool close_failed = std::fclose(stream_) != 0;
    stream_ = nullptr;
    if (write_failed || close_failed) {
        unlink(path_);
        return kIoError;
    }
    return 0;
}

int Script::run()
{
    if (stream_ == nullptr)
        return kNoScript;
    int rc = close_file();
    if (rc == 0)
        rc = run_batch(path_);
    hold_.end();
    return rc;
}

int write_tbf_stab(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                   const char *linklayer, int32_t overhead, uint32_t mtu, uint32_t mpu,
                   uint32_t latency_ms, uint32_t burst, uint32_t rate_kbit)
{
    if (linklayer == nullptr || burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(std::fprintf(
        script,
        "qdisc %s dev %s handle %x:%x parent %x:%x stab linklayer %s overhead %d tsize 100 mtu %u "
        "mpu %u tbf latency %ums burst %u mtu %u mpu %u rate %ukbit\n",
        cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), linklayer,
        overhead, mtu, mpu, latency_ms, burst, mtu, mpu, rate_kbit));
}

int write_tbf(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
              uint32_t mtu, uint32_t mpu, uint32_t latency_ms, uint32_t burst, uint32_t rate_kbit)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(std::fprintf(
        script,
        "qdisc %s dev %s handle %x:%x parent %x:%x tbf latency %ums burst %u mtu %u mpu %u rate "
        "%ukbit\n",
        cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent),
        latency_ms, burst, mtu, mpu, rate_kbit));
}

int write_grx_tbf(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                  uint32_t limit, uint32_t burst, uint32_t rate_kbit, int32_t overhead)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(std::fprintf(
        script,
        "qdisc %s dev %s handle %x:%x parent %x:%x grx_tbf limit %u burst %u overhead %u rate "
        "%ukbit\n",
        cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), limit,
        burst, static_cast<uint32_t>(overhead), rate_kbit));
}

int write_isisc_tbf(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                    uint32_t parent, uint32_t burst, uint32_t rate_kbit)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x isisc_tbf burst %u rate %ukbit\n", cmd,
        dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), burst,
        rate_kbit));
}

int write_nsstbl(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                 uint32_t burst, uint32_t rate_kbit, uint32_t accel_mode)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(std::fprintf(
        script,
        "qdisc %s dev %s handle %x:%x parent %x:%x nsstbl burst %u rate %ukbit accel_mode %u\n",
        cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), burst,
        rate_kbit, accel_mode));
}

int write_ppetbl(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                 uint32_t burst, uint32_t rate_kbit)
{
    if (burst == 0 || rate_kbit == 0)
        return kInvalid;
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x ppetbl burst %u rate %ukbit\n", cmd, dev,
        tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), burst, rate_kbit));
}

int write_llq(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
              uint32_t default_id)
{
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x llq minq 1 maxq 255 default %u\n", cmd,
        dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), default_id));
}

int write_fq_codel(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent)
{
    return print_result(std::fprintf(script, "qdisc %s dev %s handle %x:%x parent %x:%x fq_codel\n",
                                     cmd, dev, tc_major(handle), tc_minor(handle),
                                     tc_major(parent), tc_minor(parent)));
}

int write_prio(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
               uint32_t bands, const char *priomap)
{
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x prio bands %u priomap %s\n", cmd, dev,
        tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), bands, priomap));
}

int write_grx_prio(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                   const char *priomap)
{
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x grx_prio priomap %s\n", cmd, dev,
        tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), priomap));
}

int write_cake(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
               uint32_t bandwidth_kbit, const char *diffserv, int32_t overhead,
               const char *atm_mode, const char *flow_mode, uint8_t ingress, uint8_t ack_filter)
{
    const char *raw_word = ingress != 0 ? "" : "raw";
    const char *ingress_word = ingress != 0 ? "ingress" : "";
    const char *ack_word = ack_filter != 0 ? "ack-filter-aggressive" : "no-ack-filter";
    return print_result(std::fprintf(
        script,
        "qdisc %s dev %s handle %x:%x parent %x:%x cake bandwidth %ukbit %s %s overhead %d %s %s "
        "%s %s tzo-ack-clfy\n",
        cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent),
        bandwidth_kbit, diffserv, raw_word, overhead, atm_mode, flow_mode, ingress_word, ack_word));
}

int write_htb(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
              uint32_t default_minor)
{
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x htb default %u\n", cmd, dev,
        tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), default_minor));
}

int write_clsact(FILE *script, const char *cmd, const char *dev)
{
    return print_result(std::fprintf(script, "qdisc %s dev %s clsact\n", cmd, dev));
}

int write_llq_class(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                    uint32_t classid, uint32_t prio, uint32_t weight)
{
    return print_result(std::fprintf(
        script, "class %s dev %s parent %x:%x classid %x:%x llq prio %u weight %u\n", cmd, dev,
        tc_major(parent), tc_minor(parent), tc_major(classid), tc_minor(classid), prio, weight));
}

int write_htb_class(FILE *script, const char *cmd, const char *dev, uint32_t classid,
                    uint32_t parent, uint32_t rate_kbit, uint32_t ceil_kbit, uint32_t burst,
                    int32_t overhead)
{
    return print_result(std::fprintf(
        script,
        "class %s dev %s classid %x:%x parent %x:%x htb rate %ukbit overhead %u ceil %ukbit burst "
        "%ub\n",
        cmd, dev, tc_major(classid), tc_minor(classid), tc_major(parent), tc_minor(parent),
        rate_kbit, static_cast<uint32_t>(overhead), ceil_kbit, burst));
}

int write_filter_del(FILE *script, const char *dev, uint32_t parent, uint32_t prio)
{
    return print_result(std::fprintf(script, "filter del dev %s parent %x:%x prio %u\n", dev,
                                     tc_major(parent), tc_minor(parent), prio));
}

int write_tafilter(FILE *script, const char *cmd, const char *dev, uint32_t parent)
{
    return print_result(std::fprintf(script, "filter %s dev %s parent %x:%x tafilter action pass\n",
                                     cmd, dev, tc_major(parent), tc_minor(parent)));
}

int write_guest_filter_v4(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                          uint16_t prio, const char *prefix, uint32_t flowid)
{
    return print_result(std::fprintf(
        script, "filter %s dev %s parent %x:%x prio %u protocol ip u32 match ip dst %s flowid %x:%x\n",
        cmd, dev, tc_major(parent), tc_minor(parent), static_cast<unsigned>(prio), prefix,
        tc_major(flowid), tc_minor(flowid)));
}

int write_guest_filter_v6(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                          uint16_t prio, const char *prefix, uint32_t flowid)
{
    return print_result(std::fprintf(
        script,
        "filter %s dev %s parent %x:%x prio %u protocol ipv6 u32 match ip6 dst %s flowid %x:%x\n",
        cmd, dev, tc_major(parent), tc_minor(parent), static_cast<unsigned>(prio), prefix,
        tc_major(flowid), tc_minor(flowid)));
}

int write_lan_priority_filter(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                              uint16_t priority)
{
    if (!valid_priority(priority))
        return kInvalid;
    const unsigned p = priority;
    const uint32_t major = LAN_PRIORITY_MAJOR[p - 1];
    return print_result(std::fprintf(
        script,
        "filter %s dev %s parent %x:%x prio %u basic match 'meta(priority mask %#x eq %#x)' action "
        "skbedit priority %x:%x classid %x:%x\n",
        cmd, dev, tc_major(parent), tc_minor(parent), p, 0xffffu, p, major, p, major, p));
}

int write_dscp_filter_v4(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                         uint16_t priority)
{
    if (!valid_priority(priority))
        return kInvalid;
    const unsigned p = priority;
    return print_result(std::fprintf(
        script,
        "filter %s dev %s parent %x:%x prio %u protocol ip basic match 'meta(priority mask %#x eq "
        "%#x)' action pedit ex munge ip dsfield set %#x retain %#x pipe csum ip\n",
        cmd, dev, tc_major(parent), tc_minor(parent), p, 0xffffu, p, PRIORITY_DSCP[p - 1] << 2,
        0xfcu));
}

int write_dscp_filter_v6(FILE *script, const char *cmd, const char *dev, uint32_t parent,
                         uint16_t priority)
{
    if (!valid_priority(priority))
        return kInvalid;
    const unsigned p = priority;
    return print_result(std::fprintf(
        script,
        "filter %s dev %s parent %x:%x prio %u protocol ipv6 basic match 'meta(priority mask %#x eq "
        "%#x)' action pedit ex munge offset 0 u16 set %#x retain %#x\n",
        cmd, dev, tc_major(parent), tc_minor(parent), p + 8, 0xffffu, p, PRIORITY_DSCP[p - 1] << 6,
        0xfc0u));
}

}  // namespace jxqos
