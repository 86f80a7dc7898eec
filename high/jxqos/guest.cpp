// SPDX-License-Identifier: MIT
#include "guest.h"

#include <arpa/inet.h>

#include <cstring>

#include "jxqos/jxqos.h"
#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {

GuestInfo guest_info{};

int write_filter_del(ScriptStream *script, const char *dev, uint32_t parent, uint32_t prio)
{
    return print_result(
        script_printf(script, kFilterDelLine, dev, tc_major(parent), tc_minor(parent), prio));
}

int write_guest_filter_v4(ScriptStream *script, const char *cmd, const char *dev, uint32_t parent,
                          uint16_t prio, const char *prefix, uint32_t flowid)
{
    return print_result(script_printf(script, kGuestFilterV4Line, cmd, dev, tc_major(parent),
                                      tc_minor(parent), static_cast<unsigned>(prio), prefix,
                                      tc_major(flowid), tc_minor(flowid)));
}

int write_guest_filter_v6(ScriptStream *script, const char *cmd, const char *dev, uint32_t parent,
                          uint16_t prio, const char *prefix, uint32_t flowid)
{
    return print_result(script_printf(script, kGuestFilterV6Line, cmd, dev, tc_major(parent),
                                      tc_minor(parent), static_cast<unsigned>(prio), prefix,
                                      tc_major(flowid), tc_minor(flowid)));
}

namespace {

struct Family {
    int af;
    unsigned max_length;  // of the prefix after the slash
    bool netmask;         // a dotted netmask may stand instead of the length
};

constexpr Family kV4{AF_INET, 32, true};
constexpr Family kV6{AF_INET6, 128, false};

// Room for the address text of either family, which is shorter than this.
constexpr std::size_t kAddressTextSize = 64;

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// 0 to max_length, in at most three digits.
bool usable_length(const char *text, unsigned max_length)
{
    const std::size_t len = std::strlen(text);
    if (len == 0 || len > 3)
        return false;
    unsigned value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (!is_decimal(*p))
            return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    return value <= max_length;
}

// A dotted IPv4 netmask of leading one bits, as tc takes in place of a length.
bool usable_netmask(const char *text)
{
    in_addr mask{};
    if (inet_pton(AF_INET, text, &mask) != 1)
        return false;
    const uint32_t bits = ntohl(mask.s_addr);
    const uint32_t zeros = ~bits;
    return (zeros & (zeros + 1)) == 0;
}

// An address its family's inet_pton takes, optionally followed by a slash and
// a prefix length (or, for IPv4, a netmask). Anything else would reach a tc
// line as a word tc refuses, and a refused line ends the whole batch. No such
// text is 64 bytes long, so a longer one is unusable rather than cut.
bool usable_prefix(const char *text, const Family &family)
{
    if (text == nullptr)
        return false;
    const std::size_t len = strnlen(text, kGuestPrefixSize);
    if (len == 0 || len >= kGuestPrefixSize)
        return false;
    char address[kAddressTextSize];
    std::memcpy(address, text, len + 1);
    char *slash = std::strchr(address, '/');
    if (slash != nullptr)
        *slash = '\0';
    unsigned char binary[sizeof(in6_addr)];
    if (inet_pton(family.af, address, binary) != 1)
        return false;
    if (slash == nullptr)
        return true;
    const char *after = slash + 1;
    return usable_length(after, family.max_length) || (family.netmask && usable_netmask(after));
}

void store_prefix(const char *text, const Family &family, uint8_t &present,
                  char (&prefix)[kGuestPrefixSize])
{
    if (!usable_prefix(text, family)) {
        present = 0;
        return;
    }
    format_text(prefix, sizeof prefix, "%s", text);
    present = 1;
}

GuestFilterFlags *find_flags(const char *dev)
{
    for (GuestFilterFlags &flags : guest_info.filters) {
        if (std::strncmp(flags.dev, dev, kDeviceNameSize) == 0)
            return &flags;
    }
    return nullptr;
}

// The device's entry, taking a free one when it has none; null when full.
GuestFilterFlags *claim_flags(const char *dev)
{
    if (GuestFilterFlags *flags = find_flags(dev))
        return flags;
    GuestFilterFlags *free_entry = find_flags("");
    if (free_entry != nullptr)
        format_text(free_entry->dev, sizeof free_entry->dev, "%s", dev);
    return free_entry;
}

void forget_if_empty(GuestFilterFlags &flags)
{
    if (flags.v4_installed == 0 && flags.v6_installed == 0)
        flags = GuestFilterFlags{};
}

using GuestFilterWriter = int (*)(ScriptStream *, const char *, const char *, uint32_t, uint16_t,
                                  const char *, uint32_t);

// Writes one family's lines; true when its add line was written.
bool write_guest_family(ScriptStream *script, const char *dev, uint32_t parent, uint32_t flowid,
                        uint16_t prio, uint8_t present, const char *prefix, uint8_t installed,
                        GuestFilterWriter write_add)
{
    if (present == 0)
        return false;
    if (installed != 0)
        keep_going(write_filter_del(script, dev, parent, prio));
    keep_going(write_add(script, "add", dev, parent, prio, prefix, flowid));
    return true;
}

// A family written into the script is installed when tc accepted the script
// and not when tc refused it; when tc never ran, nothing changed.
void record_answer(const char *dev, int result, bool v4_written, bool v6_written)
{
    if (result < 0 || (!v4_written && !v6_written))
        return;
    GuestFilterFlags *flags = result == 0 ? claim_flags(dev) : find_flags(dev);
    if (flags == nullptr)
        return;
    const uint8_t accepted = result == 0 ? 1 : 0;
    if (v4_written)
        flags->v4_installed = accepted;
    if (v6_written)
        flags->v6_installed = accepted;
    forget_if_empty(*flags);
}

}  // namespace

const GuestFilterFlags *guest_filter_flags(const char *dev)
{
    return dev[0] != '\0' ? find_flags(dev) : nullptr;
}

void reset_guest_filter_flags(const char *dev)
{
    if (GuestFilterFlags *flags = find_flags(dev))
        *flags = GuestFilterFlags{};
}

[[gnu::noinline]] int guest_filter_setup(const char *dev, uint32_t parent, uint32_t flowid,
                                         uint16_t v4_prio, uint16_t v6_prio)
{
    Script script;
    if (int rc = script.open(ScriptKind::guest_filter, dev); rc != 0)
        return rc;
    const GuestInfo &g = guest_info;
    const GuestFilterFlags *flags = guest_filter_flags(dev);
    const GuestFilterFlags before = flags != nullptr ? *flags : GuestFilterFlags{};
    const bool v4 = write_guest_family(script.stream(), dev, parent, flowid, v4_prio, g.v4_present,
                                       g.v4_prefix, before.v4_installed, write_guest_filter_v4);
    const bool v6 = write_guest_family(script.stream(), dev, parent, flowid, v6_prio, g.v6_present,
                                       g.v6_prefix, before.v6_installed, write_guest_filter_v6);
    const int result = script.run();
    record_answer(dev, result, v4, v6);
    return result;
}

}  // namespace jxqos

extern "C" void jxqos_set_guestnet_info(const char *v4_prefix, const char *v6_prefix)
{
    using namespace jxqos;
    store_prefix(v4_prefix, kV4, guest_info.v4_present, guest_info.v4_prefix);
    store_prefix(v6_prefix, kV6, guest_info.v6_present, guest_info.v6_prefix);
}
