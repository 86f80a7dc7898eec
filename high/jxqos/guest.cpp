#include "guest.h"

#include <cstring>

#include "jxqos/jxqos.h"
#include "tc_script.h"

namespace jxqos {

GuestInfo guest_info{};

namespace {

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool usable_v4_char(char c) { return is_decimal(c) || c == '.' || c == '/'; }
bool usable_v6_char(char c) { return is_hex(c) || c == ':' || c == '.' || c == '/'; }

// The prefix goes into a tc line as one word, so only the characters of an
// address with a prefix length are taken.
bool usable_prefix(const char *text, bool (*usable_char)(char))
{
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (!usable_char(*p))
            return false;
    }
    return true;
}

void store_prefix(const char *text, bool (*usable_char)(char), uint8_t &present,
                  char (&prefix)[kGuestPrefixSize])
{
    if (!usable_prefix(text, usable_char)) {
        present = 0;
        return;
    }
    std::strncpy(prefix, text, kGuestPrefixSize - 1);
    prefix[kGuestPrefixSize - 1] = '\0';
    present = 1;
}

using GuestFilterWriter = int (*)(FILE *, const char *, const char *, uint32_t, uint16_t,
                                  const char *, uint32_t);

void write_guest_family(FILE *script, const char *dev, uint32_t parent, uint32_t flowid,
                        uint16_t prio, uint8_t present, const char *prefix, uint8_t &installed,
                        GuestFilterWriter write_add)
{
    if (present == 0)
        return;
    if (installed != 0)
        write_filter_del(script, dev, parent, prio);
    write_add(script, "add", dev, parent, prio, prefix, flowid);
    installed = 1;
}

}  // namespace

void reset_guest_filter_flags()
{
    guest_info.v4_filter_installed = 0;
    guest_info.v6_filter_installed = 0;
}

int guest_filter_setup(const char *dev, uint32_t parent, uint32_t flowid, uint16_t v4_prio,
                       uint16_t v6_prio)
{
    Script script;
    if (int rc = script.open(ScriptKind::guest_filter, dev); rc != 0)
        return rc;
    GuestInfo &g = guest_info;
    write_guest_family(script.stream(), dev, parent, flowid, v4_prio, g.v4_present, g.v4_prefix,
                       g.v4_filter_installed, write_guest_filter_v4);
    write_guest_family(script.stream(), dev, parent, flowid, v6_prio, g.v6_present, g.v6_prefix,
                       g.v6_filter_installed, write_guest_filter_v6);
    return script.run();
}

}  // namespace jxqos

extern "C" void jxqos_set_guestnet_info(const char *v4_prefix, const char *v6_prefix)
{
    using namespace jxqos;
    store_prefix(v4_prefix, usable_v4_char, guest_info.v4_present, guest_info.v4_prefix);
    store_prefix(v6_prefix, usable_v6_char, guest_info.v6_present, guest_info.v6_prefix);
}
