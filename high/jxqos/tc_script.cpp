#include "tc_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "results.h"
#include "tc_handle.h"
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

constexpr std::size_t kIfNameMax = 15;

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

// True when a directory stands at the path: it cannot be replaced, and the
// script is refused before anything is written, as an unopenable file is.
bool directory_at(const char *path)
{
    struct stat st{};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A new file next to the path, created by this call alone.
FILE *create_temp_script(char (&temp_path)[kScriptPathSize], const char *path)
{
    const int length = std::snprintf(temp_path, sizeof temp_path, "%s%s", path, kTempSuffix);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof temp_path)
        return nullptr;
    const int fd = mkostemp(temp_path, O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE *stream = fchmod(fd, 0644) == 0 ? fdopen(fd, "w") : nullptr;
    if (stream == nullptr) {
        close(fd);
        unlink(temp_path);
    }
    return stream;
}

int run_batch(const char *path)
{
    char command[kBatchCommandSize];
    std::snprintf(command, kBatchCommandLimit, "tc -batch %s", path);
    return system_no_sh(command);
}

}  // namespace

static_assert(sizeof "/var/tc-" - 1 + 15 + sizeof "-qcadscpfilter.setup" - 1 +
                      sizeof ".XXXXXX" - 1 < kScriptPathSize,
              "the temporary name of the longest script path fits the path buffer");

Script::~Script()
{
    if (stream_ != nullptr)
        close_into_place();
}

int Script::open(ScriptKind kind, const char *dev)
{
    if (!valid_device_name(dev))
        return kInvalid;
    format_script_path(path_, sizeof path_, kind, dev);
    if (const int rc = lock_.take(dev); rc != 0)
        return rc;
    if (!directory_at(path_))
        stream_ = create_temp_script(temp_path_, path_);
    if (stream_ == nullptr) {
        lock_.release();
        return kNoScript;
    }
    return 0;
}

// Closes the script and renames it over its path. A script that did not reach
// its file whole leaves nothing at the path: no earlier script stays there
// looking like this one.
int Script::close_into_place()
{
    const bool write_failed = std::ferror(stream_) != 0;
    const bool close_failed = std::fclose(stream_) != 0;
    stream_ = nullptr;
    if (write_failed || close_failed) {
        unlink(temp_path_);
        unlink(path_);
        return kIoError;
    }
    if (rename(temp_path_, path_) != 0) {
        unlink(temp_path_);
        return kNoScript;
    }
    return 0;
}

int Script::run()
{
    if (stream_ == nullptr)
        return kNoScript;
    int rc = close_into_place();
    if (rc == 0)
        rc = run_batch(path_);
    lock_.release();
    return rc;
}

int write_fq_codel(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent)
{
    return print_result(std::fprintf(script, "qdisc %s dev %s handle %x:%x parent %x:%x fq_codel\n",
                                     cmd, dev, tc_major(handle), tc_minor(handle),
                                     tc_major(parent), tc_minor(parent)));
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
