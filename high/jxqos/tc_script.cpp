#include "tc_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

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
constexpr int kScriptOpenFlags =
    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kScriptMode = 0644;

// A file the library may write in place: a plain file of this user with no
// other name, which no one else can ever have held open for writing (no mode
// bit beyond 0644). Its mode is made 0644 when a umask took bits off.
bool own_script_file(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
           (st.st_mode & 07777 & ~kScriptMode) == 0;
}

// A fresh file renamed over whatever else stands at the path: someone
// re-creating the path meanwhile cannot make the step fail. A directory
// there stays, and gives no file.
int replace_script_file(const char *path)
{
    char temp[kTempPathSize];
    const int fd = temp_beside(path, temp, kScriptMode);
    if (fd >= 0 && rename(temp, path) != 0) {
        unlink(temp);
        close(fd);
        return -1;
    }
    return fd;
}

// An empty script file at the path, only ever written by this user: the
// caller's own file rewritten in place, or a fresh one; a directory at the
// path, or no /var, gives no file.
int open_script_file(const char *path)
{
    const int fd = open(path, kScriptOpenFlags, kScriptMode);
    if (fd < 0)
        return planted(errno) ? replace_script_file(path) : -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && own_script_file(st) &&
        ((st.st_mode & 07777) == kScriptMode || fchmod(fd, kScriptMode) == 0) &&
        (st.st_size == 0 || ftruncate(fd, 0) == 0))
        return fd;
    close(fd);
    return replace_script_file(path);
}

int run_batch(const char *path)
{
    char command[kBatchCommandSize];
    std::snprintf(command, kBatchCommandLimit, "tc -batch %s", path);
    return system_no_sh(command);
}

}  // namespace

static_assert(sizeof "/var/tc-" - 1 + kIfNameMax + sizeof "-qcadscpfilter.setup" - 1 <
                  kScriptPathSize,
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

int write_fq_codel(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent)
{
    return print_result(std::fprintf(script, "qdisc %s dev %s handle %x:%x parent %x:%x fq_codel\n",
                                     cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent),
                                     tc_minor(parent)));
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

}  // namespace jxqos
