/*
 * Decides whether traffic-control text has one of a fixed set of shapes, and says why not when it
 * doesn't. Templates hold literal text mixed with percent fields, and a small recursive matcher
 * walks a template and a line side by side, noting the device and command word it passes. The
 * script check splits its text into lines, matches each against the script templates, then holds
 * them to one device and to the command word that the script's path allows. The command check
 * takes either a batch run of a known script name or a line matching a command template. Both
 * checks answer with an empty string for accepted and a message for refused.
 */
#include "line_shapes.h"

#include <array>
#include <cstddef>

namespace shapes {
namespace {

// Fields of a shape:
//   %cmd  add or change        %dev  a device name (batch_safe_device_name)
//   %h    hex:hex handle       %c    hex: child handle
//   %u    decimal              %d    signed decimal
//   %#x   0 or 0x followed by hex
//   %p4   IPv4 prefix text     %p6   IPv6 prefix text
//   %{a|b|}  one of the listed words, the empty one included
// Everything else stands for itself, blanks included.
constexpr std::array kShapes{
    // Single-line writers.
    "qdisc %cmd dev %dev handle %h parent %h stab linklayer ethernet overhead %d tsize 100 mtu %u "
    "mpu %u tbf latency %ums burst %u mtu %u mpu %u rate %ukbit",
    "qdisc %cmd dev %dev handle %h parent %h tbf latency %ums burst %u mtu %u mpu %u rate %ukbit",
    "qdisc %cmd dev %dev handle %h parent %h grx_tbf limit %u burst %u overhead %u rate %ukbit",
    "qdisc %cmd dev %dev handle %h parent %h isisc_tbf burst %u rate %ukbit",
    "qdisc %cmd dev %dev handle %h parent %h nsstbl burst %u rate %ukbit accel_mode %u",
    "qdisc %cmd dev %dev handle %h parent %h ppetbl burst %u rate %ukbit",
    "qdisc %cmd dev %dev handle %h parent %h llq minq 1 maxq 255 default %u",
    "qdisc %cmd dev %dev handle %h parent %h fq_codel",
    "qdisc %cmd dev %dev handle %h parent %h prio bands %u priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7",
    "qdisc %cmd dev %dev handle %h parent %h grx_prio priomap 7 1 2 3 4 5 6 7 8 8 8 8 8 8 8 8",
    "qdisc %cmd dev %dev handle %h parent %h cake bandwidth %ukbit %{plimoserv8|besteffort} raw "
    "overhead %d %{noatm|atm|ptm} %{flows|dual-dsthost}  %{ack-filter-aggressive|no-ack-filter} "
    "tzo-ack-clfy",
    "qdisc %cmd dev %dev handle %h parent %h cake bandwidth %ukbit %{plimoserv8|besteffort}  "
    "overhead %d %{noatm|atm|ptm} %{flows|dual-dsthost} ingress "
    "%{ack-filter-aggressive|no-ack-filter} tzo-ack-clfy",
    "qdisc %cmd dev %dev handle %h parent %h htb default %u",
    "qdisc %cmd dev %dev clsact",
    "class %cmd dev %dev parent %h classid %h llq prio %u weight %u",
    "class %cmd dev %dev classid %h parent %h htb rate %ukbit overhead %u ceil %ukbit burst %ub",
    "filter del dev %dev parent %h prio %u",
    "filter %cmd dev %dev parent %h tafilter action pass",
    "filter %cmd dev %dev parent %h prio %u protocol ip u32 match ip dst %p4 flowid %h",
    "filter %cmd dev %dev parent %h prio %u protocol ipv6 u32 match ip6 dst %p6 flowid %h",
    "filter %cmd dev %dev parent %h prio %u basic match 'meta(priority mask 0xffff eq %#x)' "
    "action skbedit priority %h classid %h",
    "filter %cmd dev %dev parent %h prio %u protocol ip basic match 'meta(priority mask 0xffff eq "
    "%#x)' action pedit ex munge ip dsfield set %#x retain 0xfc pipe csum ip",
    "filter %cmd dev %dev parent %h prio %u protocol ipv6 basic match 'meta(priority mask 0xffff "
    "eq %#x)' action pedit ex munge offset 0 u16 set %#x retain 0xfc0",
    // Tree writers: RED limits, the NSS trees per queue, the PPE trees per band.
    "qdisc %cmd dev %dev handle %h parent %h nssred limit %u max %u avpkt 1400 probability 1 "
    "%{set_default|}",
    "qdisc %cmd dev %dev handle %h parent %h nssprio bands %u accel_mode %u",
    "qdisc %cmd dev %dev handle %c parent %h nssred limit %u max %u avpkt 1400 probability 1 "
    "%{set_default|}",
    "qdisc %cmd dev %dev handle %c parent %h nsspfifo limit 100 accel_mode %u",
    "qdisc %cmd dev %dev handle %c parent %h nssfq_codel limit 1000 target 15ms interval 100ms "
    "flows 1024 quantum %d %{set_default|}",
    "qdisc %cmd dev %dev handle %c parent %h nsspfifo limit 100",
    "qdisc %cmd dev %dev handle %h parent %h ppeprio bands 4",
    "qdisc %cmd dev %dev handle %c parent %h ppepfifo limit 10000 %{set_default|}",
    "qdisc %cmd dev %dev handle %c parent %h ppepfifo limit 100",
    "qdisc %cmd dev %dev handle %c parent %h ppered limit %u max %u avpkt 1400 probability 1 "
    "%{set_default|}",
};

// No %cmd field here, so a match reports its command word as "del", the default set in
// match_against.
constexpr std::array kCommandShapes{
    "tc qdisc del dev %dev %{root|ingress|clsact}",
};

// Script suffixes after "/var/tc-<dev>", and the command word of each kind.
struct ScriptKind {
    // Compared with the whole rest of the path after the device name, so it carries its own
    // leading dot or dash.
    const char *suffix;
    // The word that a line matched through %cmd must carry; a "del" line is judged by the deletes
    // flag instead.
    const char *cmd;
    bool deletes;  // may hold "filter del" lines
};
// Suffixes overlap: "-tafilter.setup" also ends in ".setup". A lookup by suffix alone is therefore
// ambiguous, and check_script settles it with the device named in the lines.
constexpr std::array kScriptKinds{
    ScriptKind{".setup", "add", false},
    ScriptKind{"-tafilter.setup", "add", false},
    ScriptKind{"-guestfilter.setup", "add", true},
    ScriptKind{"-ppelanfilter.setup", "add", false},
    ScriptKind{"-qcadscpfilter.setup", "add", false},
    ScriptKind{".change", "change", false},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lower case only, as %x prints it; "1A:0" is no handle. The IPv6 field has its own wider test.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Length of a run of characters that satisfy pred, from pos.
template <typename Pred>
size_t run(std::string_view s, size_t pos, Pred pred)
{
    // Stops at the end of the text, so a pos equal to the size gives 0 and reads nothing.
    size_t n = 0;
    while (pos + n < s.size() && pred(s[pos + n]))
        ++n;
    return n;
}

// A number as printf prints it: no leading zeros, at least one digit.
size_t number(std::string_view s, size_t pos, bool hex)
{
    // The digit run is taken whole before it is judged: "10" gives 2 and "0" gives 1, but "010"
    // gives 0, which callers read as no number. The value itself is never computed, so no upper
    // limit applies.
    const size_t n = run(s, pos, hex ? is_hex : is_digit);
    if (n == 0 || (n > 1 && s[pos] == '0'))
        return 0;
    return n;
}

// Bytes a device name may hold. Blanks and control characters fall out through the lower bound,
// which is also what ends a %dev field at the next blank.
bool device_byte(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and fail the lower bound without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '/' && c != ':' && c != '#' && c != '"' && c != '\'' &&
           c != '\\';
}

// One attempt of one template against one line. The match method is const yet records cmd and dev
// through the out pointer as it goes, so those may be filled even when the attempt fails; only ok
// tells whether they count.
struct Matcher {
    std::string_view tpl;
    std::string_view line;
    Line *out;

    // Matches the template from offset t against the line from offset l, both to their ends. The
    // offset l never passes the line's size, which keeps the substr calls below from throwing.
    bool match(size_t t, size_t l) const
    {
        while (t < tpl.size()) {
            if (tpl[t] != '%') {
                if (l >= line.size() || line[l] != tpl[t])
                    return false;
                ++t;
                ++l;
                continue;
            }
            const std::string_view rest = tpl.substr(t);
            if (rest.rfind("%{", 0) == 0) {
                // Each "%{" in a template needs its closing brace, and its words are compared
                // literally, so fields can't be nested inside.
                const size_t close = tpl.find('}', t);
                std::string_view options = tpl.substr(t + 2, close - t - 2);
                for (;;) {
                    const size_t bar = options.find('|');
                    const std::string_view word = options.substr(0, bar);
                    // A word counts only if the rest of the template fits after it, so the
                    // recursive call makes this the one place that backtracks. With "limit 10000
                    // %{set_default|}", a line ending in "10000 " fails the first word and passes
                    // with the empty one, trailing blank included.
                    if (line.substr(l, word.size()) == word && match(close + 1, l + word.size()))
                        return true;
                    if (bar == std::string_view::npos)
                        return false;
                    options = options.substr(bar + 1);
                }
            }
            size_t n = 0;
            size_t field = 0;
            // Order matters in this chain: "%cmd" must be tried before "%c" and "%dev" before
            // "%d", since the short names are prefixes of the long ones. Each branch sets the
            // field's length in the template and the length n it matched in the line.
            if (rest.rfind("%cmd", 0) == 0) {
                field = 4;
                for (std::string_view word : {"add", "change"}) {
                    // The blank after the word is checked too, so "address" is not taken for
                    // "add"; the size test keeps that lookup inside the line.
                    if (line.substr(l, word.size()) == word && l + word.size() < line.size() &&
                        line[l + word.size()] == ' ') {
                        n = word.size();
                        out->cmd = word;
                    }
                }
            } else if (rest.rfind("%dev", 0) == 0) {
                field = 4;
                n = run(line, l, device_byte);
                const std::string_view dev = line.substr(l, n);
                if (!batch_safe_device_name(dev))
                    return false;
                if (!out->dev.empty() && out->dev != dev)
                    return false;  // one line, one device
                out->dev = dev;
            } else if (rest.rfind("%h", 0) == 0) {
                field = 2;
                const size_t major = number(line, l, true);
                if (major == 0 || l + major >= line.size() || line[l + major] != ':')
                    return false;
                // Zero is a valid minor, written as one digit: "1:0" matches with n = 3, while
                // "1:" is refused here and fits only %c.
                const size_t minor = number(line, l + major + 1, true);
                if (minor == 0)
                    return false;
                n = major + 1 + minor;
            } else if (rest.rfind("%c", 0) == 0) {
                field = 2;
                const size_t major = number(line, l, true);
                if (major == 0 || l + major >= line.size() || line[l + major] != ':')
                    return false;
                n = major + 1;
            } else if (rest.rfind("%u", 0) == 0) {
                field = 2;
                n = number(line, l, false);
            } else if (rest.rfind("%d", 0) == 0) {
                field = 2;
                const size_t sign = l < line.size() && line[l] == '-' ? 1 : 0;
                // The sign is stepped over before the digits are judged, so "-18" gives 1 + 2 = 3
                // and a lone "-" gives 0.
                const size_t digits = number(line, l + sign, false);
                n = digits == 0 ? 0 : sign + digits;
            } else if (rest.rfind("%#x", 0) == 0) {
                field = 3;
                // Follows printf's %#x, which prints zero without a prefix: "0" matches with n = 1
                // and "0x1f" with n = 4, but "0x0" and "0x" leave n at 0.
                if (line.substr(l, 2) == "0x") {
                    const size_t digits = number(line, l + 2, true);
                    n = digits == 0 || line[l + 2] == '0' ? 0 : 2 + digits;
                } else if (l < line.size() && line[l] == '0') {
                    n = 1;
                }
            } else if (rest.rfind("%p4", 0) == 0) {
                field = 3;
                n = run(line, l, [](char c) { return is_digit(c) || c == '.' || c == '/'; });
                if (n > 63)
                    return false;
            } else if (rest.rfind("%p6", 0) == 0) {
                field = 3;
                n = run(line, l, [](char c) {
                    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                           c == ':' || c == '.' || c == '/';
                });
                if (n > 63)
                    return false;
            } else {
                return false;  // a shape that uses an unknown field
            }
            // Common refusal for branches that leave n at 0 instead of returning; a field never
            // matches empty text.
            if (n == 0)
                return false;
            t += field;
            l += n;
        }
        // Leftover text is a mismatch, so a line that merely begins with a known shape is refused.
        return l == line.size();
    }
};

Line match_against(std::string_view tpl, std::string_view line)
{
    Line out;
    Matcher m{tpl, line, &out};
    out.ok = m.match(0, 0);
    // Templates without %cmd spell out "del" themselves, so an empty word after a match means a
    // deletion.
    if (out.ok && out.cmd.empty())
        out.cmd = "del";
    return out;
}

}  // namespace

bool batch_safe_device_name(std::string_view name)
{
    // Linux interface names have 16 bytes including the final NUL, hence 15 at most.
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (!device_byte(c))
            return false;
    }
    return true;
}

Line match_script_line(std::string_view line)
{
    // Each template starts with a fresh Line, so nothing noted by a failed attempt leaks into the
    // next; the first full match wins.
    for (const char *tpl : kShapes) {
        Line out = match_against(tpl, line);
        if (out.ok)
            return out;
    }
    return {};
}

// Empty text is accepted whatever the path, because path and device are compared only once a line
// has been parsed. A blank line matches no template and is refused.
std::string check_script(std::string_view path, std::string_view text)
{
    // The loop relies on this: with a final line feed, find always succeeds. Otherwise end would
    // be npos, end + 1 would wrap to 0 and the loop would start over.
    if (!text.empty() && text.back() != '\n')
        return "script does not end with a line feed";
    std::string dev;
    const ScriptKind *kind = nullptr;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const Line parsed = match_script_line(line);
        if (!parsed.ok)
            return "line of no known shape: '" + std::string(line) + "'";
        // Runs for the first line only, as every script template has a %dev and that field can't
        // be empty. Later lines can therefore use kind without a null test.
        if (dev.empty()) {
            dev = parsed.dev;
            for (const ScriptKind &k : kScriptKinds) {
                // The device from the line settles overlapping suffixes:
                // "/var/tc-eth0-tafilter.setup" is the second kind for "eth0" but the first for a
                // device named "eth0-tafilter".
                if (path == "/var/tc-" + dev + k.suffix)
                    kind = &k;
            }
            if (kind == nullptr)
                return "script " + std::string(path) + " holds lines for device '" + dev + "'";
        } else if (parsed.dev != dev) {
            return "one script, two devices: '" + dev + "' and '" + parsed.dev + "'";
        }
        // A "del" line passes only in a kind that allows deletions, which may also hold its own
        // "add" lines; any other word must equal the kind's.
        if (parsed.cmd == "del" ? !kind->deletes : parsed.cmd != kind->cmd)
            return "command word '" + parsed.cmd + "' in " + std::string(path);
    }
    return "";
}

// Judges the command text alone; a batch script's contents are not opened here.
std::string check_command(std::string_view cmdline)
{
    constexpr std::string_view batch = "tc -batch /var/tc-";
    if (cmdline.substr(0, batch.size()) == batch) {
        const std::string_view rest = cmdline.substr(batch.size());
        for (const ScriptKind &k : kScriptKinds) {
            const std::string_view suffix = k.suffix;
            // The strict size test keeps the subtraction from wrapping and leaves at least one
            // byte of name. A bad name only moves on to the next kind: "eth0-guestfilter.setup"
            // fails ".setup", as "eth0-guestfilter" has 16 bytes, then passes "-guestfilter.setup"
            // with "eth0".
            if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix &&
                batch_safe_device_name(rest.substr(0, rest.size() - suffix.size())))
                return "";
        }
        // Text with the batch prefix ends here and never reaches the command templates.
        return "batch run of an unknown script: '" + std::string(cmdline) + "'";
    }
    for (const char *tpl : kCommandShapes) {
        if (match_against(tpl, cmdline).ok)
            return "";
    }
    return "command line of no known shape: '" + std::string(cmdline) + "'";
}

}  // namespace shapes
