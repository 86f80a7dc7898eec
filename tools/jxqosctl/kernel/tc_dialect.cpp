// SPDX-License-Identifier: MIT
#include "tc_dialect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tcdialect {
namespace {

// ------------------------------------------------------------ the reader

const char *const kTextKey = "#text";

std::string byte_at(std::size_t at) { return " at byte " + std::to_string(at); }

// One pass over the answer, recursive over its nesting (bounded by
// kDepthMax), never beyond its end.
class JsonReader {
public:
    // Keeps only a view, so the text must outlive the reader; the values it returns own their
    // strings.
    explicit JsonReader(std::string_view text) : text_(text) {}

    Json answer()
    {
        Json v = value(0);
        skip_space();
        if (at_ < text_.size())
            throw NotJson("text after the answer" + byte_at(at_));
        return v;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;

    bool more() const { return at_ < text_.size(); }
    // Gives a NUL past the end, so callers can compare without a bounds check; more() tells that
    // apart from a NUL in the text.
    char peek() const { return more() ? text_[at_] : '\0'; }

    void skip_space()
    {
        while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r'))
            ++at_;
    }

    [[noreturn]] void fail(const std::string &what) const
    {
        throw NotJson(what + (more() ? byte_at(at_) : " at its end"));
    }

    Json value(unsigned depth)
    {
        skip_space();
        if (!more())
            fail("no value");
        const char c = peek();
        if (c == '{' || c == '[') {
            // Checked before recursing, so that hostile or broken nesting ends in an error and not
            // in an exhausted stack. A list at the top is level 1, the objects in it level 2.
            if (depth + 1 > kDepthMax)
                fail("nesting deeper than " + std::to_string(kDepthMax) + " levels");
            return c == '{' ? object(depth + 1) : array(depth + 1);
        }
        if (c == '"')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        for (const auto &[word, v] : {std::pair<std::string_view, Json>{"true", Json(true)},
                                      {"false", Json(false)},
                                      {"null", Json(nullptr)}}) {
            if (text_.substr(at_).starts_with(word)) {
                at_ += word.size();
                return v;
            }
        }
        fail(std::string("no value but '") + c + "'");
    }

    // Words where tc printed text instead of members: up to the next quote,
    // comma or closing brace, so that the member after it still reads.
    void text_run(Json &object)
    {
        const std::size_t from = at_;
        while (more() && peek() != '"' && peek() != ',' && peek() != '}' && peek() != '{' &&
               peek() != '[' && peek() != ']')
            ++at_;
        // Reached on a brace or bracket where a key belongs. Nothing would be consumed, so without
        // this the loop in object() would never move on.
        if (at_ == from)
            fail(std::string("'") + peek() + "' inside an object");
        std::string_view run = text_.substr(from, at_ - from);
        while (!run.empty() && (run.back() == ' ' || run.back() == '\n' || run.back() == '\t'))
            run.remove_suffix(1);
        if (run.empty())
            return;
        // Several runs in one object are kept in order under the one key, a newline between them,
        // which basic_options_from_text later splits on.
        auto it = object.find(kTextKey);
        if (it == object.end())
            object[kTextKey] = std::string(run);
        else
            it->get_ref<std::string &>().append("\n").append(run);
    }

    Json object(unsigned depth)
    {
        ++at_;  // {
        Json out = Json::object();
        // tc may repeat the key "match" within one object, where plain assignment would keep only
        // the last. They are gathered into the list "matches", the same name u32_options_from_text
        // uses.
        Json matches = Json::array();
        for (;;) {
            skip_space();
            if (!more())
                fail("an object that does not end");
            const char c = peek();
            if (c == '}') {
                ++at_;
                break;
            }
            // Commas are skipped wherever they stand, since text in place of a member can leave
            // one with nothing beside it.
            if (c == ',') {
                ++at_;
                continue;
            }
            if (c != '"') {
                text_run(out);
                continue;
            }
            std::string key = string();
            skip_space();
            if (peek() != ':')
                fail("no ':' after the key \"" + key.substr(0, 32) + "\"");
            ++at_;
            Json v = value(depth);
            if (key == "match")
                matches.push_back(std::move(v));
            else
                out[key] = std::move(v);
        }
        if (!matches.empty())
            out["matches"] = std::move(matches);
        return out;
    }

    Json array(unsigned depth)
    {
        ++at_;  // [
        Json out = Json::array();
        skip_space();
        // Only an empty list may close here. After a comma value() must find an entry, so "[1,]"
        // is refused.
        if (peek() == ']') {
            ++at_;
            return out;
        }
        for (;;) {
            out.push_back(value(depth));
            skip_space();
            if (!more())
                fail("a list that does not end");
            if (peek() == ']') {
                ++at_;
                return out;
            }
            if (peek() != ',')
                fail(std::string("'") + peek() + "' between the entries of a list");
            ++at_;
        }
    }

    unsigned hex4()
    {
        // The position never passes the end, so the subtraction cannot wrap.
        if (text_.size() - at_ < 4)
            fail("a \\u escape that does not end");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                fail("a \\u escape that is not hex");
            v = v * 16 + static_cast<unsigned>(d);
        }
        return v;
    }

    static void append_utf8(std::string &out, unsigned cp)
    {
        // Spreads the code point over one to four bytes by its size: 0xe9 needs two, 0xc0 | 3 and
        // 0x80 | 0x29, giving c3 a9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    std::string string()
    {
        ++at_;  // "
        std::string out;
        for (;;) {
            if (!more())
                fail("a string that does not end");
            const char c = text_[at_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (!more())
                fail("a string that does not end");
            const char e = text_[at_++];
            // Pairs of escape letter and the character it stands for: "n" is found at index 10 and
            // the newline at 11. A hit at an odd index is a result, not a letter, and is refused.
            static constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
            const std::size_t found = kEscapes.find(e);
            if (found != std::string_view::npos && found % 2 == 0) {
                out += kEscapes[found + 1];
            } else if (e == 'u') {
                unsigned cp = hex4();
                if (cp >= 0xd800 && cp < 0xdc00 && text_.substr(at_).starts_with("\\u")) {
                    at_ += 2;
                    const unsigned low = hex4();
                    if (low < 0xdc00 || low >= 0xe000)
                        fail("a \\u escape of half a character");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                } else if (cp >= 0xd800 && cp < 0xe000) {
                    fail("a \\u escape of half a character");
                }
                append_utf8(out, cp);
            } else {
                // Steps back so that the error names the position of the bad letter.
                --at_;
                fail(std::string("an escape \\") + e);
            }
        }
    }

    // Integers as uint64 (int64 when negative), refused beyond 64 bits;
    // fractions as double.
    Json number()
    {
        const std::size_t from = at_;
        const bool negative = peek() == '-';
        if (negative)
            ++at_;
        uint64_t v = 0;
        bool beyond = false;
        const std::size_t digits = at_;
        while (more() && peek() >= '0' && peek() <= '9') {
            const auto d = static_cast<uint64_t>(peek() - '0');
            // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next
            // digit 5 gives exactly UINT64_MAX and is taken, while 6 is beyond. Scanning goes on
            // either way, so that the whole literal is consumed.
            if (v > (UINT64_MAX - d) / 10)
                beyond = true;
            else
                v = v * 10 + d;
            ++at_;
        }
        if (at_ == digits)
            fail("a '-' of no number");
        const bool fraction = peek() == '.' || peek() == 'e' || peek() == 'E';
        if (fraction) {
            while (more() && ((peek() >= '0' && peek() <= '9') || peek() == '.' || peek() == 'e' ||
                              peek() == 'E' || peek() == '+' || peek() == '-'))
                ++at_;
        }
        const std::string_view literal = text_.substr(from, at_ - from);
        if (fraction) {
            // Bounds the copy that strtod needs, as a view has no terminating NUL.
            if (literal.size() > 64)
                throw BadAnswer("a number of " + std::to_string(literal.size()) + " characters" +
                                byte_at(from) + ", out of range");
            const std::string copy(literal);
            char *end = nullptr;
            const double d = std::strtod(copy.c_str(), &end);
            // The scan above takes any mix of digits, dots, signs and exponents; strtod must use
            // all of it, so "1.2.3" is refused.
            if (end != copy.c_str() + copy.size())
                fail("a number that is not one");
            return Json(d);
        }
        // The negative side reaches one further than INT64_MAX, to 2^63 itself. Such a number is
        // well-formed JSON, hence BadAnswer and not NotJson.
        if (beyond || (negative && v > uint64_t{1} << 63))
            throw BadAnswer("a number " + std::string(literal.substr(0, 24)) +
                            (literal.size() > 24 ? "..." : "") + byte_at(from) + ", out of range");
        // 2^63 does not fit int64_t before the minus is applied, so that one value is written out
        // as INT64_MIN.
        if (negative)
            return Json(v == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(v));
        return Json(v);
    }
};

// ------------------------------------------------------------ words

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t'))
            ++i;
        const std::size_t from = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\t')
            ++i;
        if (i > from)
            out.push_back(text.substr(from, i - from));
    }
    return out;
}

// Also views into the text. Blank lines come out as empty entries, but a final newline adds none.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return out;
}

// A number of tc's text: digits only (a sign is none), up to a unit such as
// the "b" of "3200b"; none beyond 64 bits.
std::optional<uint64_t> digits_of(std::string_view text, int base = 10)
{
    uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'                 ? c - '0'
                      : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1;
        if (d < 0)
            break;
        const auto digit = static_cast<uint64_t>(d);
        if (v > (UINT64_MAX - digit) / static_cast<uint64_t>(base))
            return std::nullopt;
        v = v * static_cast<uint64_t>(base) + digit;
    }
    if (i == 0)
        return std::nullopt;
    return v;
}

// Turns a missing or overflowing number into BadAnswer, with at most 32 characters of the text
// quoted.
uint64_t number_of(const std::string &what, std::string_view text)
{
    if (const std::optional<uint64_t> v = digits_of(text))
        return *v;
    throw BadAnswer("a " + what + " of " + std::string(text.substr(0, 32)) + ", out of range");
}

// A signed number of tc's text, "-4" of a size table's overhead.
int64_t signed_of(const std::string &what, std::string_view text)
{
    const bool negative = text.starts_with('-');
    const uint64_t v = number_of(what, negative ? text.substr(1) : text);
    // The magnitude may be 2^63 with a minus but only INT64_MAX without. Negating in unsigned
    // arithmetic avoids overflow: "-4" becomes 2^64 - 4, which converts to -4. A second minus is
    // refused by number_of.
    if (v > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX}))
        throw BadAnswer("a " + what + " of " + std::string(text.substr(0, 32)) + ", out of range");
    return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Hex as 6.1's JSON prints a u32 key: "00010000" -> "10000".
std::string hex_text(const std::string &what, std::string_view text)
{
    // Unlike digits_of alone, this allows no trailing unit: up to eight characters, which is 32
    // bits, and each a hex digit. Empty text is refused too, as digits_of finds nothing in it.
    const std::optional<uint64_t> v =
        text.size() <= 8 &&
                text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos
            ? digits_of(text, 16)
            : std::nullopt;
    if (!v)
        throw BadAnswer("a " + what + " of " + std::string(text.substr(0, 32)) + ", out of range");
    char out[16];
    std::snprintf(out, sizeof out, "%llx", static_cast<unsigned long long>(*v));
    return out;
}

// Removes the collected text as well as returning it, so that the reader's own key does not pass
// for something tc reported.
std::string take_text(Json &object)
{
    if (!object.is_object())
        return "";
    const auto it = object.find(kTextKey);
    if (it == object.end())
        return "";
    std::string text = it->is_string() ? it->get<std::string>() : "";
    object.erase(it);
    return text;
}

// ------------------------------------------------------------ the dialects

// 5.10: the size table as text after the options,
// "linklayer ethernet overhead 18 mpu 64 mtu 1600 tsize 100".
Json stab_from_text(std::string_view text)
{
    const std::vector<std::string_view> w = words_of(text);
    Json stab = Json::object();
    // Goes by pairs of name and value; a last word without a partner is left out. The example
    // above gives linklayer "ethernet", overhead 18, mpu 64, mtu 1600 and tsize 100.
    for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
        const std::string name(w[i]);
        if (name == "linklayer")
            stab[name] = std::string(w[i + 1]);
        else if (name == "overhead")
            stab[name] = signed_of("size table overhead", w[i + 1]);
        else if (name == "mpu" || name == "mtu" || name == "tsize")
            stab[name] = number_of("size table " + name, w[i + 1]);
        else
            throw BadAnswer("a size table word " + name.substr(0, 32));
    }
    return stab;
}

// 6.15: the counters under "stats", where 6.1 has them at the top.
void lift_stats(Json &entry)
{
    const auto stats = entry.find("stats");
    if (stats == entry.end() || !stats->is_object())
        return;
    // Reads from a copy, because entry gains members during the loop.
    const Json nested = *stats;
    for (const char *name :
         {"bytes", "packets", "drops", "overlimits", "requeues", "backlog", "qlen"}) {
        // A counter already at the top is kept, and "stats" itself stays in place.
        if (nested.contains(name) && !entry.contains(name))
            entry[name] = nested[name];
    }
}

// 5.10: a u32 filter's options as text,
//   fh 800::800 order 2048 key ht 800 bkt 0 [terminal] flowid 2:3 not_in_hw
//   (rule hit 0 success 0)
//     match c0000200/ffffff00 at 16 (success 0 )
// under the names of 6.1's JSON, which has neither "terminal" nor a
// "flowid ???" where there is none.
void u32_options_from_text(Json &options, std::string_view text)
{
    const std::vector<std::string_view> w = words_of(text);
    Json matches = Json::array();
    // Each branch checks that its values are there and moves i past them, so a value is not read
    // again as a name. Words that match no branch, such as "[terminal]" or "(success", are passed
    // over.
    for (std::size_t i = 0; i < w.size(); ++i) {
        const std::string_view t = w[i];
        const bool has_next = i + 1 < w.size();
        if (t == "fh" && has_next) {
            options["fh"] = std::string(w[++i]);
        } else if (t == "order" && has_next) {
            options["order"] = number_of("u32 order", w[++i]);
        } else if (t == "key" && i + 2 < w.size() && w[i + 1] == "ht") {
            options["key_ht"] = std::string(w[i + 2]);
            i += 2;
        } else if (t == "bkt" && has_next) {
            options["bkt"] = std::string(w[++i]);
        } else if (t == "ht" && i + 2 < w.size() && w[i + 1] == "divisor") {
            options["ht_divisor"] = number_of("u32 divisor", w[i + 2]);
            i += 2;
        } else if (t == "flowid" && has_next) {
            if (w[++i] != "???")
                options["flowid"] = std::string(w[i]);
        } else if (t == "not_in_hw" || t == "in_hw") {
            options[std::string(t)] = true;
        } else if (t == "(rule" && i + 4 < w.size() && w[i + 1] == "hit") {
            // In "(rule hit 0 success 0)" the counts stand two and four words on, and the closing
            // bracket on the last ends its digits.
            options["rule_hit"] = number_of("u32 rule hit", w[i + 2]);
            options["success"] = number_of("u32 success", w[i + 4]);
            i += 4;
        } else if (t == "match" && i + 3 < w.size() && w[i + 2] == "at") {
            const std::string_view key = w[i + 1];
            const std::size_t slash = key.find('/');
            if (slash == std::string_view::npos)
                throw BadAnswer("a u32 key of " + std::string(key.substr(0, 32)));
            // "match c0000200/ffffff00 at 16" gives value "c0000200", mask "ffffff00" and off 16.
            // The offset is read as signed.
            matches.push_back({{"value", hex_text("u32 key", key.substr(0, slash))},
                               {"mask", hex_text("u32 mask", key.substr(slash + 1))},
                               {"offmask", ""},
                               {"off", signed_of("u32 offset", w[i + 3])}});
            i += 3;
        }
    }
    // Set only when a key was found, as filter_nodes keeps a u32 entry that has "matches".
    if (!matches.empty())
        options["matches"] = std::move(matches);
}

// The text of a basic filter: 5.10's "handle 0x1" before the ematch, which
// every generation prints as text, "meta(priority mask 0x0000ffff eq 1)".
void basic_options_from_text(Json &options, std::string_view text)
{
    std::vector<std::string_view> lines = lines_of(text);
    std::string ematch;
    for (std::string_view line : lines) {
        const std::vector<std::string_view> w = words_of(line);
        if (w.empty())
            continue;
        // Only a line of exactly these two words is a handle; "handle 0x1" is stored as "1". Every
        // other line that is not blank belongs to the ematch.
        if (w[0] == "handle" && w.size() == 2) {
            std::string_view h = w[1];
            if (h.starts_with("0x"))
                h.remove_prefix(2);
            options["handle"] = hex_text("basic handle", h);
            continue;
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // An ematch spread over several lines becomes one, its lines trimmed and joined by single
        // spaces.
        if (!ematch.empty())
            ematch += ' ';
        ematch.append(line);
    }
    if (!ematch.empty())
        options["ematch"] = ematch;
}

// One "class htb 2:1 root rate 50Mbit overhead 18 ceil 50Mbit burst 6250b/1
// ..." line as tc's JSON would have it.
Json class_from_text(const std::vector<std::string_view> &w)
{
    if (w.size() < 3)
        throw BadAnswer("a class line of no kind or handle");
    Json c = {{"class", std::string(w[1])}, {"handle", std::string(w[2])}};
    for (std::size_t i = 3; i < w.size(); ++i) {
        const std::string t(w[i]);
        if (t == "root") {
            c["root"] = true;
            continue;
        }
        // The names whose next word is their value. That word is consumed with them, so it cannot
        // be mistaken for a name.
        const bool valued = t == "parent" || t == "rate" || t == "ceil" || t == "burst" ||
                            t == "cburst" || t == "overhead" || t == "prio" || t == "quantum" ||
                            t == "level";
        if (!valued)
            continue;  // a word of no value of its own: linklayer's, mpu's
        if (i + 1 >= w.size())
            throw BadAnswer("a class line that ends in " + t + " with no value");
        const std::string_view next = w[++i];
        if (t == "parent") {
            c["parent"] = std::string(next);
        } else if (t == "rate" || t == "ceil") {
            const std::optional<uint64_t> bits = parse_rate_text(next);
            if (!bits)
                throw BadAnswer("a " + t + " of " + std::string(next.substr(0, 32)) +
                                ", out of range");
            // The text gives bits per second and the member holds bytes: "50Mbit" is 50000000
            // bits, stored as 6250000.
            c[t] = *bits / 8;
        } else {
            c[t] = number_of(t, next);
        }
    }
    return c;
}

// 6.1's counters under a text class:
// "Sent 0 bytes 0 pkt (dropped 0, overlimits 0 requeues 0)", "backlog 0b 0p ...".
void counters_from_text(Json &c, const std::vector<std::string_view> &w)
{
    // A counter tc left out reads 0; one beyond 64 bits is refused, never
    // read as 0 or wrapped.
    const auto at = [&](std::size_t i) -> uint64_t {
        if (i >= w.size())
            return 0;
        if (const std::optional<uint64_t> v = digits_of(w[i]))
            return *v;
        throw BadAnswer("a counter of " + std::string(w[i].substr(0, 32)) + ", out of range");
    };
    // The positions are those of the words in the lines above: in the "Sent" line "(dropped" is
    // word 5 and its count "0," word 6. The caller passes only lines that start with "Sent" or
    // "backlog".
    if (w[0] == "Sent") {
        c["bytes"] = at(1);
        c["packets"] = at(3);
        c["drops"] = at(6);
        c["overlimits"] = at(8);
        c["requeues"] = at(10);
    } else {
        c["backlog"] = at(1);
        c["qlen"] = at(2);
    }
}

}  // namespace

// Throws NotJson for text that does not parse and BadAnswer for a number out of range; empty text
// is the former.
Json read_json(std::string_view text) { return JsonReader(text).answer(); }

// Brings the qdisc answers of different tc generations to one shape: text in place of a size table
// becomes "stab", and nested counters move to the top. Entries that are not objects are left as
// they are for the caller to judge.
Json qdisc_answer(std::string_view text)
{
    Json answer = read_json(text);
    for (Json &entry : answer) {
        if (!entry.is_object())
            continue;
        // Of the text 5.10 prints there, only a size table stands for anything.
        const std::string words = take_text(entry);
        // A "stab" that tc gave as JSON takes precedence over the text.
        if (words.starts_with("linklayer ") && !entry.contains("stab"))
            entry["stab"] = stab_from_text(words);
        lift_stats(entry);
    }
    return answer;
}

// The first character that is not blank decides: '[' means JSON, anything else is read line by
// line as text. Empty text therefore gives an empty list here, where read_json would throw.
Json class_answer(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\n'))
        ++first;
    if (first < text.size() && text[first] == '[') {
        Json answer = read_json(text);
        for (Json &entry : answer) {
            if (entry.is_object())
                lift_stats(entry);
        }
        return answer;
    }
    Json out = Json::array();
    for (std::string_view line : lines_of(text)) {
        const std::vector<std::string_view> w = words_of(line);
        if (w.empty())
            continue;
        if (w[0] == "class")
            out.push_back(class_from_text(w));
        else if ((w[0] == "Sent" || w[0] == "backlog") && !out.empty())
            counters_from_text(out.back(), w);
    }
    return out;
}

Json filter_answer(std::string_view text)
{
    Json answer = read_json(text);
    for (Json &entry : answer) {
        if (!entry.is_object())
            continue;
        const auto options = entry.find("options");
        if (options == entry.end() || !options->is_object())
            continue;
        // Taken out for every kind of filter, including those whose text is not read further.
        const std::string words = take_text(*options);
        // Asked for as Json first, so that a kind that is missing or not a string reads as empty
        // instead of throwing a type error.
        const std::string kind = entry.value("kind", Json()).is_string()
                                     ? entry["kind"].get<std::string>()
                                     : std::string();
        if (kind == "u32" && !words.empty())
            u32_options_from_text(*options, words);
        else if (kind == "basic" && !words.empty())
            basic_options_from_text(*options, words);
    }
    return answer;
}

// Picks the entries that stand for filters, as copies. Entries without options are skipped, but a
// wrong type is an error, so that a damaged answer is not taken for a device with fewer filters.
std::vector<Json> filter_nodes(const Json &answer)
{
    std::vector<Json> out;
    if (!answer.is_array())
        throw BadAnswer("a filter list that is not a list");
    for (const Json &entry : answer) {
        if (!entry.is_object())
            throw BadAnswer("a filter that is not an object");
        const auto options = entry.find("options");
        if (options == entry.end())
            continue;
        if (!options->is_object())
            throw BadAnswer("filter options that are not an object");
        // A u32 entry with no flowid, actions or matches selects nothing and leads nowhere, for
        // example one that holds only fh and ht_divisor.
        if (entry.value("kind", std::string()) == "u32" && !options->contains("flowid") &&
            !options->contains("actions") && !options->contains("matches"))
            continue;
        out.push_back(entry);
    }
    return out;
}

std::optional<uint64_t> parse_rate_text(std::string_view text)
{
    std::string s(text);
    // strtod would also take leading blanks, a sign, "inf" or "nan"; requiring a digit first rules
    // these out.
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return std::nullopt;
    char *end = nullptr;
    const double number = std::strtod(s.c_str(), &end);
    // Whatever strtod left over must be exactly one of the units, so a bare number or a unit with
    // text after it gives nothing.
    const std::string unit = end;
    double scale = 0;
    if (unit == "bit")
        scale = 1;
    else if (unit == "Kbit")
        scale = 1e3;
    else if (unit == "Mbit")
        scale = 1e6;
    else if (unit == "Gbit")
        scale = 1e9;
    else if (unit == "Tbit")
        scale = 1e12;
    else
        return std::nullopt;
    // The bound is 2^64 - 2048, the largest double below 2^64, so the cast below stays in range.
    // An infinite product from a huge exponent fails the test as well.
    if (!(number * scale < 18446744073709549568.0))
        return std::nullopt;
    // A non-negative figure below 2^64, which llround's long long would not
    // hold; half up, as tc rounds what it prints.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<uint64_t>(number * scale + 0.5);
}

// Root wins over a parent that is also given; with neither the result is empty.
std::string parent_of(const Json &entry)
{
    if (entry.value("root", false))
        return "root";
    return entry.value("parent", std::string());
}

std::optional<uint64_t> to_u64(std::string_view text, int base)
{
    if (text.empty())
        return std::nullopt;
    std::string s(text);
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, base);
    // An end that has not moved means no digits were read. Text after the digits is ignored.
    if (errno != 0 || end == s.c_str())
        return std::nullopt;
    return static_cast<uint64_t>(v);
}

// Never fails: negative numbers, fractions, strings that do not read as numbers and other types
// all give 0.
uint64_t json_u64(const Json &v)
{
    // Must come first, because is_number_integer is true for unsigned values too, and those above
    // INT64_MAX would not fit the int64_t read below.
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer())
        return static_cast<uint64_t>(std::max<int64_t>(0, v.get<int64_t>()));
    // Base 0 lets the prefix choose, so "0x10" reads as 16 and "10" as 10.
    if (v.is_string())
        return to_u64(v.get<std::string>(), 0).value_or(0);
    return 0;
}

}  // namespace tcdialect
