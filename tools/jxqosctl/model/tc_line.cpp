// SPDX-License-Identifier: MIT
#include "model/tc_line.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guest.h"
#include "profiles/cake.h"
#include "profiles/dscp_marking.h"
#include "profiles/ingress_split.h"
#include "profiles/llq.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "profiles/token_bucket.h"
#include "tc_script.h"

namespace tcline {
namespace {

// What a family says of its format beyond the format itself.
struct FormatValues {
    // The fields of the %s that are neither command nor device, in order.
    std::vector<std::string> words{};
    // A placeholder that always prints one value, by the word before it.
    std::vector<std::pair<std::string_view, uint32_t>> constants{};
    // The name of a placeholder, by the word before it, where that word is
    // not its name.
    std::vector<std::pair<std::string_view, std::string_view>> names{};
    // A literal word of the format that is a fixed field, with its name.
    std::vector<std::pair<std::string_view, std::string_view>> fixed_words{};
};

template <typename Value>
const Value *value_of(const std::vector<std::pair<std::string_view, Value>> &list,
                      std::string_view key)
{
    for (const auto &[k, value] : list) {
        if (k == key)
            return &value;
    }
    return nullptr;
}

// Decimal digits with an optional unit ("100", "15ms"); "0xfc" is hex text.
bool is_number_word(std::string_view token)
{
    const size_t digits = std::min(token.find_first_not_of("0123456789"), token.size());
    return digits > 0 && !token.starts_with("0x") &&
           std::all_of(token.begin() + static_cast<std::ptrdiff_t>(digits), token.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Words whose next word is a fixed field, with the name that field is given.
constexpr std::pair<std::string_view, std::string_view> kFixedAfter[] = {
    {"protocol", ""},
    {"action", "action"},
};

// A fixed value as a field of a pattern: "%[ethernet](name)", or "%[100]"
// named after the word before it.
std::string fixed(std::string_view value, std::string_view name = {})
{
    std::string out = "%[" + std::string(value) + "]";
    if (!name.empty())
        out += "(" + std::string(name) + ")";
    return out;
}

// A writer's printf format as a pattern of this model, so that a family's
// line is one format that its writer prints and this model reads:
// - the word after the object is the command: a %s, or a fixed word;
// - the %s after "dev" is the device;
// - "%x:%x" is a handle, "%x:" a child handle; numbers keep their units,
//   and %llu is read as %u;
// - a placeholder of values.constants is the one value it prints, taken as
//   if the format said it;
// - a literal number after a word, units included ("15ms"), is a fixed
//   field named after the word, except among an action's arguments;
// - the word after "protocol" or "action" is a fixed field;
// - the fields between "stab" and the kind are the size table's (stab_...);
// - any other %s is the next of values.words, in order.
std::string pattern_of_format(std::string_view format, std::string_view kind,
                              const FormatValues &values)
{
    if (format.ends_with('\n'))
        format.remove_suffix(1);
    std::string out;
    std::string_view previous;
    bool in_stab = false;
    bool in_action = false;
    size_t next_word = 0;
    size_t position = 0;
    while (!format.empty()) {
        const size_t blank = format.find(' ');
        const std::string_view token = format.substr(0, blank);
        format = blank == std::string_view::npos ? std::string_view() : format.substr(blank + 1);
        std::string printed;  // the text a constant placeholder always prints
        std::string_view word = token;
        if (const uint32_t *value = value_of(values.constants, previous);
            value != nullptr && token.starts_with('%')) {
            char text[16];
            if (token.starts_with("%#x"))
                std::snprintf(text, sizeof text, "%#x", *value);
            else
                std::snprintf(text, sizeof text, "%u", *value);
            printed = text;
            word = printed;
        }
        std::string piece;
        const std::string stab_name =
            in_stab ? "(stab_" + std::string(previous) + ")" : std::string();
        const std::string_view *fixed_after = nullptr;
        for (const auto &[after, name] : kFixedAfter) {
            if (after == previous)
                fixed_after = &name;
        }
        if (position == 1 && word == "%s") {
            piece = "%cmd";
        } else if (position == 1) {
            piece = fixed(word, "cmd");
        } else if (word == "%s" && previous == "dev") {
            piece = "%dev";
        } else if (word == "%s") {
            piece = next_word < values.words.size() ? values.words[next_word++] : "%s";
        } else if (word == "%x:%x") {
            piece = "%h";
        } else if (word == "%x:") {
            piece = "%c";
        } else if (word.starts_with('%')) {
            std::string_view conversion = word.starts_with("%#x") ? "%#x" : word.substr(0, 2);
            std::string_view rest = word.substr(conversion.size());
            if (word.starts_with("%llu")) {
                conversion = "%u";
                rest = word.substr(4);
            }
            const std::string_view *name = value_of(values.names, previous);
            piece = std::string(conversion) + stab_name +
                    (name != nullptr ? "(" + std::string(*name) + ")" : std::string()) +
                    std::string(rest);
        } else if (const std::string_view *name = value_of(values.fixed_words, word)) {
            piece = fixed(word, *name);
        } else if (fixed_after != nullptr) {
            piece = fixed(word, *fixed_after);
        } else if (!in_action && is_number_word(word)) {
            piece = "%[" + std::string(word) + "]" + stab_name;
        } else {
            piece = std::string(word);
            if (word == "stab")
                in_stab = true;
            else if (word == kind)
                in_stab = false;
        }
        if (previous == "action")
            in_action = true;
        out += (position == 0 ? "" : " ") + piece;
        previous = token;
        ++position;
    }
    return out;
}

// A family's format as the pattern of a shape, kept for the program's life.
const char *family_pattern(std::string_view format, std::string_view kind,
                           const FormatValues &values = {})
{
    static std::deque<std::string> patterns;
    return patterns.emplace_back(pattern_of_format(format, kind, values)).c_str();
}

// The link layers or flow modes of the cake flavours, in the flavours' order.
std::vector<std::string_view> cake_words(const char *jxqos::CakeFlavour::*word)
{
    std::vector<std::string_view> out;
    for (const jxqos::CakeFlavour *flavour : jxqos::kCakeFlavours)
        out.emplace_back(flavour->*word);
    return out;
}

// One of a family's words as a field: "%{a|b|}(name)", in the order given,
// each word once.
std::string choice(const std::vector<std::string_view> &words, std::string_view name)
{
    std::string out = "%{";
    std::vector<std::string_view> seen;
    for (std::string_view w : words) {
        if (std::find(seen.begin(), seen.end(), w) != seen.end())
            continue;
        out += (seen.empty() ? "" : "|") + std::string(w);
        seen.push_back(w);
    }
    return out + "}(" + std::string(name) + ")";
}

// A tree's default mark: "set_default" or the empty word.
std::string default_mark()
{
    return choice({jxqos::default_word(true), jxqos::default_word(false)}, "set_default");
}

// A RED line of the NSS or PPE trees, whose avpkt is always the same.
const char *red_pattern(std::string_view format, std::string_view kind)
{
    return family_pattern(format, kind,
                          {.words = {default_mark()}, .constants = {{"avpkt", jxqos::kRedAvpkt}}});
}

// The packet priority match of the LAN priority and DSCP filters.
FormatValues priority_match()
{
    return {.constants = {{"mask", jxqos::kPriorityMask}}, .names = {{"eq", "meta_priority"}}};
}

// A DSCP filter: the priority match, then the bits it sets and keeps.
const char *dscp_pattern(std::string_view format, uint32_t retain, std::string_view set)
{
    FormatValues values = priority_match();
    values.constants.emplace_back("retain", retain);
    values.names.emplace_back("set", set);
    return family_pattern(format, "basic", values);
}

// The cake line of an egress or an ingress cake.
const char *cake_pattern(bool ingress)
{
    using jxqos::CakeFlavour;
    return family_pattern(
        jxqos::kCakeLine, "cake",
        {.words = {choice({jxqos::kCakeDiffserv, jxqos::kGuestDiffserv}, "diffserv"),
                   ingress ? "" : fixed(jxqos::kCakeRaw, "raw"),
                   choice(cake_words(&CakeFlavour::linklayer), "atm_mode"),
                   choice(cake_words(&CakeFlavour::flow_mode), "flow_mode"),
                   ingress ? fixed(jxqos::kCakeIngress, "ingress") : "",
                   choice({jxqos::kCakeAckFilter, jxqos::kCakeNoAckFilter}, "ack_filter")},
         .fixed_words = {{"tzo-ack-clfy", "ack_classify"}}});
}

// Fields of a pattern:
//   %cmd  add or change        %dev  a device name (batch_safe_device_name)
//   %h    hex:hex handle       %c    hex: child handle
//   %u    decimal              %d    signed decimal
//   %#x   0 or 0x followed by hex
//   %p4   IPv4 prefix text     %p6   IPv6 prefix text
//   %{a|b|}  one of the listed words, the empty one included
//   %[text]  exactly this text, kept as a field (fixed values tc reports back)
// A field is named after the word before it, or by "(name)" right after it;
// letters right after a field are its unit ("%ukbit"). Everything else
// stands for itself, blanks included.
const std::vector<Shape> kShapes{
    // Every line comes from its family's format in the library's headers.
    // Single-line writers.
    {"qdisc", "tbf", false,
     family_pattern(jxqos::kTbfStabLine, "tbf",
                    {.words = {fixed(jxqos::kStabLinklayer, "stab_linklayer")}})},
    {"qdisc", "tbf", false, family_pattern(jxqos::kTbfLine, "tbf")},
    {"qdisc", "grx_tbf", true, family_pattern(jxqos::kGrxTbfLine, "grx_tbf")},
    {"qdisc", "isisc_tbf", true, family_pattern(jxqos::kIsiscTbfLine, "isisc_tbf")},
    {"qdisc", "nsstbl", true, family_pattern(jxqos::kNsstblLine, "nsstbl")},
    {"qdisc", "ppetbl", true, family_pattern(jxqos::kPpetblLine, "ppetbl")},
    {"qdisc", "llq", true, family_pattern(jxqos::kLlqLine, "llq")},
    {"qdisc", "fq_codel", false, family_pattern(jxqos::kFqCodelLine, "fq_codel")},
    {"qdisc", "prio", false,
     family_pattern(jxqos::kPrioLine, "prio", {.words = {fixed(jxqos::kTbfPrioMap)}})},
    {"qdisc", "grx_prio", true,
     family_pattern(jxqos::kGrxPrioLine, "grx_prio", {.words = {fixed(jxqos::kGrxPrioMap)}})},
    // The cake of the flavours and of the ingress split: raw on egress,
    // ingress on ingress.
    {"qdisc", "cake", true, cake_pattern(false)},
    {"qdisc", "cake", true, cake_pattern(true)},
    {"qdisc", "htb", false, family_pattern(jxqos::kHtbLine, "htb")},
    {"qdisc", "clsact", false, family_pattern(jxqos::kClsactLine, "clsact")},
    {"class", "llq", true, family_pattern(jxqos::kLlqClassLine, "llq")},
    {"class", "htb", false, family_pattern(jxqos::kHtbClassLine, "htb")},
    {"filter", "", false, family_pattern(jxqos::kFilterDelLine, "")},
    {"filter", "tafilter", true, family_pattern(jxqos::kTafilterLine, "tafilter")},
    {"filter", "u32", false,
     family_pattern(jxqos::kGuestFilterV4Line, "u32", {.words = {"%p4(dst)"}})},
    {"filter", "u32", false,
     family_pattern(jxqos::kGuestFilterV6Line, "u32", {.words = {"%p6(dst)"}})},
    {"filter", "basic", false,
     family_pattern(jxqos::kLanPriorityFilterLine, "basic", priority_match())},
    {"filter", "basic", false,
     dscp_pattern(jxqos::kDscpFilterV4Line, jxqos::kDscpRetainV4, "dsfield")},
    {"filter", "basic", false,
     dscp_pattern(jxqos::kDscpFilterV6Line, jxqos::kDscpRetainV6, "traffic_class")},
    // Tree writers: RED limits, the NSS trees per queue, the PPE trees per band.
    {"qdisc", "nssred", true, red_pattern(jxqos::kNssredLine, "nssred")},
    {"qdisc", "nssprio", true, family_pattern(jxqos::kNssprioLine, "nssprio")},
    {"qdisc", "nssred", true, red_pattern(jxqos::kNssredChildLine, "nssred")},
    {"qdisc", "nsspfifo", true, family_pattern(jxqos::kNsspfifoAccelLine, "nsspfifo")},
    {"qdisc", "nssfq_codel", true,
     family_pattern(jxqos::kNssfqCodelLine, "nssfq_codel", {.words = {default_mark()}})},
    {"qdisc", "nsspfifo", true, family_pattern(jxqos::kNsspfifoLine, "nsspfifo")},
    {"qdisc", "ppeprio", true,
     family_pattern(jxqos::kPpeprioLine, "ppeprio", {.constants = {{"bands", jxqos::kPpeBands}}})},
    {"qdisc", "ppepfifo", true,
     family_pattern(jxqos::kPpepfifoBandLine, "ppepfifo", {.words = {default_mark()}})},
    {"qdisc", "ppepfifo", true, family_pattern(jxqos::kPpepfifoLine, "ppepfifo")},
    {"qdisc", "ppered", true, red_pattern(jxqos::kPperedLine, "ppered")},
};

const std::vector<Shape> kCommandShapes{
    {"qdisc", "", false, "tc qdisc %[del](cmd) dev %dev %{root|ingress|clsact}(hook)"},
};

// The kinds the library runs, with their suffixes from the library itself
// (its platform's switch state is no tc script).
const std::vector<ScriptKind> kScriptKinds{
    {"setup", jxqos::script_suffix(jxqos::ScriptKind::setup), "add", false},
    {"tafilter", jxqos::script_suffix(jxqos::ScriptKind::tafilter), "add", false},
    {"guestfilter", jxqos::script_suffix(jxqos::ScriptKind::guest_filter), "add", true},
    {"ppelanfilter", jxqos::script_suffix(jxqos::ScriptKind::ppe_lan_filter), "add", false},
    {"qcadscpfilter", jxqos::script_suffix(jxqos::ScriptKind::dscp_filter), "add", false},
    {"change", jxqos::script_suffix(jxqos::ScriptKind::change), "change", false},
};

enum class Placeholder { literal, cmd, dev, handle, child, u, d, hex, p4, p6, choice, fixed };

struct Token {
    Placeholder placeholder = Placeholder::literal;
    std::string text;                  // literal text, fixed text
    std::vector<std::string> choices;  // for choice
    std::string name;
    std::string unit;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The word of the pattern before position at (skipping one blank).
std::string word_before(std::string_view pattern, size_t at)
{
    if (at < 2 || pattern[at - 1] != ' ')
        return "";
    size_t start = at - 1;
    while (start > 0 && pattern[start - 1] != ' ')
        --start;
    return std::string(pattern.substr(start, at - 1 - start));
}

std::vector<Token> compile(std::string_view p)
{
    std::vector<Token> tokens;
    auto literal = [&](char c) {
        if (tokens.empty() || tokens.back().placeholder != Placeholder::literal)
            tokens.push_back(Token{});
        tokens.back().text += c;
    };
    for (size_t i = 0; i < p.size();) {
        if (p[i] != '%') {
            literal(p[i++]);
            continue;
        }
        Token t;
        const size_t start = i;
        const std::string_view rest = p.substr(i);
        struct Simple {
            const char *text;
            Placeholder placeholder;
        };
        static constexpr Simple kSimple[] = {
            {"%cmd", Placeholder::cmd}, {"%dev", Placeholder::dev}, {"%#x", Placeholder::hex},
            {"%p4", Placeholder::p4},   {"%p6", Placeholder::p6},   {"%h", Placeholder::handle},
            {"%c", Placeholder::child}, {"%u", Placeholder::u},     {"%d", Placeholder::d},
        };
        if (rest.starts_with("%{")) {
            const size_t close = p.find('}', i);
            std::string_view options = p.substr(i + 2, close - i - 2);
            t.placeholder = Placeholder::choice;
            for (;;) {
                const size_t bar = options.find('|');
                t.choices.emplace_back(options.substr(0, bar));
                if (bar == std::string_view::npos)
                    break;
                options.remove_prefix(bar + 1);
            }
            i = close + 1;
        } else if (rest.starts_with("%[")) {
            const size_t close = p.find(']', i);
            t.placeholder = Placeholder::fixed;
            t.text = std::string(p.substr(i + 2, close - i - 2));
            i = close + 1;
        } else {
            for (const Simple &s : kSimple) {
                if (rest.starts_with(s.text)) {
                    t.placeholder = s.placeholder;
                    i += std::string_view(s.text).size();
                    break;
                }
            }
        }
        if (t.placeholder == Placeholder::cmd)
            t.name = "cmd";
        else if (t.placeholder == Placeholder::dev)
            t.name = "dev";
        else
            t.name = word_before(p, start);
        if (i < p.size() && p[i] == '(') {
            const size_t close = p.find(')', i);
            t.name = std::string(p.substr(i + 1, close - i - 1));
            i = close + 1;
        }
        while (i < p.size() && is_letter(p[i]))
            t.unit += p[i++];
        tokens.push_back(std::move(t));
        if (!tokens.back().unit.empty())
            tokens.push_back(Token{Placeholder::literal, tokens.back().unit, {}, {}, {}});
    }
    return tokens;
}

struct Compiled {
    const Shape *shape;
    std::vector<Token> tokens;
};

std::vector<Compiled> compile_all(const std::vector<Shape> &shapes)
{
    std::vector<Compiled> out;
    for (const Shape &s : shapes)
        out.push_back({&s, compile(s.pattern)});
    return out;
}

const std::vector<Compiled> &compiled_lines()
{
    static const std::vector<Compiled> all = compile_all(kShapes);
    return all;
}

const std::vector<Compiled> &compiled_commands()
{
    static const std::vector<Compiled> all = compile_all(kCommandShapes);
    return all;
}

template <typename Pred>
size_t run(std::string_view s, size_t pos, Pred pred)
{
    size_t n = 0;
    while (pos + n < s.size() && pred(s[pos + n]))
        ++n;
    return n;
}

// A number as printf prints it: no leading zeros, at least one digit.
size_t number(std::string_view s, size_t pos, bool hex)
{
    const size_t n = run(s, pos, hex ? is_hex : is_digit);
    if (n == 0 || (n > 1 && s[pos] == '0'))
        return 0;
    return n;
}

bool device_byte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '/' && c != ':' && c != '#' && c != '"' && c != '\'' &&
           c != '\\';
}

FieldType type_of(Placeholder placeholder)
{
    switch (placeholder) {
    case Placeholder::handle:
    case Placeholder::child:
        return FieldType::handle;
    case Placeholder::u:
        return FieldType::unsigned_;
    case Placeholder::d:
        return FieldType::signed_;
    case Placeholder::hex:
        return FieldType::hex;
    case Placeholder::p4:
    case Placeholder::p6:
        return FieldType::prefix;
    default:
        return FieldType::word;
    }
}

// Length of the field at l, or 0 when it does not fit there (a choice's
// empty word is tried by the caller).
size_t field_length(const Token &t, std::string_view line, size_t l)
{
    switch (t.placeholder) {
    case Placeholder::cmd:
        for (std::string_view word : {"add", "change"}) {
            if (line.substr(l, word.size()) == word && l + word.size() < line.size() &&
                line[l + word.size()] == ' ')
                return word.size();
        }
        return 0;
    case Placeholder::dev: {
        const size_t n = run(line, l, device_byte);
        return batch_safe_device_name(line.substr(l, n)) ? n : 0;
    }
    case Placeholder::handle:
    case Placeholder::child: {
        const size_t major = number(line, l, true);
        if (major == 0 || l + major >= line.size() || line[l + major] != ':')
            return 0;
        if (t.placeholder == Placeholder::child)
            return major + 1;
        const size_t minor = number(line, l + major + 1, true);
        return minor == 0 ? 0 : major + 1 + minor;
    }
    case Placeholder::u:
        return number(line, l, false);
    case Placeholder::d: {
        const size_t sign = l < line.size() && line[l] == '-' ? 1 : 0;
        const size_t digits = number(line, l + sign, false);
        return digits == 0 ? 0 : sign + digits;
    }
    case Placeholder::hex:
        if (line.substr(l, 2) == "0x") {
            const size_t digits = number(line, l + 2, true);
            return digits == 0 || line[l + 2] == '0' ? 0 : 2 + digits;
        }
        return l < line.size() && line[l] == '0' ? 1 : 0;
    case Placeholder::p4: {
        const size_t n = run(line, l, [](char c) { return is_digit(c) || c == '.' || c == '/'; });
        return n > 63 ? 0 : n;
    }
    case Placeholder::p6: {
        const size_t n = run(line, l, [](char c) {
            return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                   c == '.' || c == '/';
        });
        return n > 63 ? 0 : n;
    }
    case Placeholder::fixed:
        return line.substr(l, t.text.size()) == t.text ? t.text.size() : 0;
    default:
        return 0;
    }
}

bool match(const std::vector<Token> &tokens, size_t t, std::string_view line, size_t l,
           std::vector<Field> &fields)
{
    for (; t < tokens.size(); ++t) {
        const Token &tok = tokens[t];
        if (tok.placeholder == Placeholder::literal) {
            if (line.substr(l, tok.text.size()) != tok.text)
                return false;
            l += tok.text.size();
            continue;
        }
        if (tok.placeholder == Placeholder::choice) {
            for (const std::string &word : tok.choices) {
                if (line.substr(l, word.size()) != word)
                    continue;
                fields.push_back({tok.name, word, tok.unit, FieldType::word});
                if (match(tokens, t + 1, line, l + word.size(), fields))
                    return true;
                fields.pop_back();
            }
            return false;
        }
        const size_t n = field_length(tok, line, l);
        if (n == 0)
            return false;
        fields.push_back(
            {tok.name, std::string(line.substr(l, n)), tok.unit, type_of(tok.placeholder)});
        l += n;
    }
    return l == line.size();
}

std::optional<Line> match_shapes(const std::vector<Compiled> &shapes, std::string_view text)
{
    for (size_t i = 0; i < shapes.size(); ++i) {
        Line line;
        line.shape = i;
        if (match(shapes[i].tokens, 0, text, 0, line.fields))
            return line;
    }
    return std::nullopt;
}

bool structural(const Line &line, const Field &f)
{
    if (f.name == "cmd" || f.name == "dev" || f.name == "handle")
        return true;
    if (f.name == "classid" && line.object() == "class")
        return true;
    return f.name == "parent" && &f == line.field("parent");
}

}  // namespace

const std::vector<Shape> &shapes() { return kShapes; }

const Field *Line::field(std::string_view name) const
{
    for (const Field &f : fields) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

std::string Line::object() const { return kShapes[shape].object; }
std::string Line::kind() const { return kShapes[shape].kind; }
bool Line::platform_kind() const { return kShapes[shape].platform_kind; }

std::string Line::cmd() const
{
    const Field *f = field("cmd");
    return f != nullptr ? f->value : "";
}

std::string Line::dev() const
{
    const Field *f = field("dev");
    return f != nullptr ? f->value : "";
}

std::string Line::handle() const
{
    const Field *f = field(object() == "class" ? "classid" : "handle");
    return f != nullptr ? f->value : "";
}

std::string Line::parent() const
{
    const Field *f = field("parent");
    return f != nullptr ? f->value : "";
}

std::vector<Field> Line::options() const
{
    std::vector<Field> out;
    for (const Field &f : fields) {
        if (!structural(*this, f))
            out.push_back(f);
    }
    return out;
}

std::string Line::text() const
{
    std::string out;
    size_t next = 0;
    for (const Token &tok : compiled_lines()[shape].tokens) {
        if (tok.placeholder == Placeholder::literal)
            out += tok.text;
        else if (next < fields.size())
            out += fields[next++].value;
    }
    return out;
}

Line example_line(std::size_t shape)
{
    Line line;
    line.shape = shape;
    for (const Token &tok : compiled_lines()[shape].tokens) {
        std::string value;
        switch (tok.placeholder) {
        case Placeholder::literal:
            continue;
        case Placeholder::cmd:
            value = "add";
            break;
        case Placeholder::dev:
            value = "dev0";
            break;
        case Placeholder::handle:
            value = tok.name == "parent" ? "ffff:ffff" : "1:0";
            break;
        case Placeholder::child:
            value = "1:";
            break;
        case Placeholder::u:
            value = "8";
            break;
        case Placeholder::d:
            value = "0";
            break;
        case Placeholder::hex:
            value = "0x1";
            break;
        case Placeholder::p4:
            value = "192.0.2.0/24";
            break;
        case Placeholder::p6:
            value = "2001:db8::/32";
            break;
        case Placeholder::choice:
            value = tok.choices.front();
            break;
        case Placeholder::fixed:
            value = tok.text;
            break;
        }
        line.fields.push_back({tok.name, value, tok.unit, type_of(tok.placeholder)});
    }
    return line;
}

bool set_field(Line &line, std::string_view name, std::string_view value)
{
    bool found = false;
    for (Field &f : line.fields) {
        if (f.name == name) {
            f.value = std::string(value);
            found = true;
        }
    }
    return found;
}

Parsed parse_line(std::string_view text)
{
    if (std::optional<Line> line = match_shapes(compiled_lines(), text))
        return Parsed{std::move(line), {}};
    return Parsed{std::nullopt, "line of no known shape: '" + std::string(text) + "'"};
}

bool batch_safe_device_name(std::string_view name)
{
    // The library's own rule, on the name as the C string it takes.
    return name.find('\0') == std::string_view::npos &&
           jxqos::valid_device_name(std::string(name).c_str());
}

std::string script_prefix() { return std::string(jxqos::kScriptPrefix) + "-"; }

const std::vector<ScriptKind> &script_kinds() { return kScriptKinds; }

std::vector<ScriptName> script_names(std::string_view path)
{
    const std::string prefix = script_prefix();
    std::vector<ScriptName> out;
    if (!path.starts_with(prefix))
        return out;
    const std::string_view rest = path.substr(prefix.size());
    std::vector<const ScriptKind *> kinds;
    for (const ScriptKind &k : kScriptKinds)
        kinds.push_back(&k);
    std::stable_sort(kinds.begin(), kinds.end(), [](const ScriptKind *a, const ScriptKind *b) {
        return std::string_view(a->suffix).size() > std::string_view(b->suffix).size();
    });
    for (const ScriptKind *k : kinds) {
        const std::string_view suffix = k->suffix;
        if (rest.size() > suffix.size() && rest.ends_with(suffix) &&
            batch_safe_device_name(rest.substr(0, rest.size() - suffix.size())))
            out.push_back({std::string(rest.substr(0, rest.size() - suffix.size())), k});
    }
    return out;
}

std::string check_script(std::string_view path, std::string_view text)
{
    if (!text.empty() && text.back() != '\n')
        return "script does not end with a line feed";
    std::string dev;
    const ScriptKind *kind = nullptr;
    const std::vector<ScriptName> names = script_names(path);
    for (const std::string &line_text : split_lines(text)) {
        const Parsed parsed = parse_line(line_text);
        if (!parsed.line)
            return parsed.error;
        const Line &line = *parsed.line;
        if (dev.empty()) {
            dev = line.dev();
            for (const ScriptName &name : names) {
                if (name.dev == dev)
                    kind = name.kind;
            }
            if (kind == nullptr)
                return "script " + std::string(path) + " holds lines for device '" + dev + "'";
        } else if (line.dev() != dev) {
            return "one script, two devices: '" + dev + "' and '" + line.dev() + "'";
        }
        if (line.cmd() == "del" ? !kind->deletes : line.cmd() != kind->cmd)
            return "command word '" + line.cmd() + "' in " + std::string(path);
    }
    return "";
}

std::string check_command(std::string_view cmdline)
{
    constexpr std::string_view batch = "tc -batch ";
    if (cmdline.starts_with(batch)) {
        if (!script_names(cmdline.substr(batch.size())).empty())
            return "";
        return "batch run of an unknown script: '" + std::string(cmdline) + "'";
    }
    if (match_shapes(compiled_commands(), cmdline))
        return "";
    return "command line of no known shape: '" + std::string(cmdline) + "'";
}

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.emplace_back(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace tcline
