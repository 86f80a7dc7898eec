// SPDX-License-Identifier: MIT
#include "tc_dialect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tcdialect {
namespace {

// Gives each repeated "match" key a name of its own, since a parsed object would keep only one of
// them. Two keys become "match#0000" and "match#0001". The count runs through the whole text, so a
// later filter need not start at 0, and the leading zeros make sorted keys follow the order of the
// text.
std::string number_match_keys(const std::string &text)
{
    const std::string key = "\"match\":";
    std::string out;
    std::size_t from = 0;
    unsigned count = 0;
    for (std::size_t at; (at = text.find(key, from)) != std::string::npos; from = at + key.size()) {
        char number[16];
        std::snprintf(number, sizeof number, "#%04u", count++);
        out.append(text, from, at - from).append("\"match").append(number).append("\":");
    }
    return out.append(text, from, std::string::npos);
}

// Undoes the numbering of number_match_keys: the values move into one list under "matches" and the
// numbered keys go. Without such keys no list is added, which filter_nodes relies on to spot empty
// u32 nodes.
void gather_matches(Json &options)
{
    Json matches = Json::array();
    for (auto it = options.begin(); it != options.end();) {
        if (it.key().starts_with("match#")) {
            matches.push_back(*it);
            // erase returns the next element, so the iterator must not be advanced here as well.
            it = options.erase(it);
        } else {
            ++it;
        }
    }
    if (!matches.empty())
        options["matches"] = std::move(matches);
}

// Reads the leading digits and ignores what follows, so "6250b/1" gives 6250 and "0," gives 0. The
// first character must be a digit because strtoull would skip blanks and accept a minus sign,
// wrapping the value.
std::optional<uint64_t> to_u64(const std::string &text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    char *end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise be taken for one of this call.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0)
        return std::nullopt;
    return static_cast<uint64_t>(v);
}

// For values that must be present and valid: where the counters fall back to 0, this throws
// BadAnswer with the name and the text.
uint64_t number_of(const std::string &what, const std::string &text)
{
    if (const std::optional<uint64_t> v = to_u64(text))
        return *v;
    throw BadAnswer("a " + what + " of " + text + ", out of range");
}

// One "class htb 2:1 root rate 50Mbit overhead 18 ceil 50Mbit burst 6250b/1
// ..." line as tc's JSON would have it.
Json class_from_text(std::istringstream &words)
{
    std::string kind, handle;
    words >> kind >> handle;
    Json c = {{"class", kind}, {"handle", handle}};
    std::vector<std::string> tokens;
    for (std::string word; words >> word;)
        tokens.push_back(word);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string &t = tokens[i];
        // root is a flag without a value, so it is handled before the next word is taken, and it
        // may also be the last word.
        if (t == "root") {
            c["root"] = true;
            continue;
        }
        if (i + 1 >= tokens.size())
            break;
        const std::string &next = tokens[++i];
        if (t == "parent") {
            c["parent"] = next;
        } else if (t == "rate" || t == "ceil") {
            const std::optional<uint64_t> bits = parse_rate_text(next);
            if (!bits)
                throw BadAnswer("a " + t + " of " + next + ", out of range");
            // tc's JSON has rates in bytes/s, so "50Mbit" is stored as 6250000 and the reader
            // multiplies it back to 50000000.
            c[t] = *bits / 8;
        } else if (t == "burst" || t == "cburst" || t == "overhead" || t == "prio" ||
                   t == "quantum" || t == "level") {
            c[t] = number_of(t, next);
        } else {
            // The word after an unknown one was already taken as its value. Stepping back lets it
            // be examined as a key in its own right, so a known option that follows is not
            // swallowed.
            --i;  // a word of no value of its own: linklayer's, mpu's
        }
    }
    return c;
}

}  // namespace

// Counts open brackets without building anything, and stops at the first one deeper than max.
// Brackets inside strings do not count, and a closing one without an opener leaves the depth at 0.
bool nesting_within(std::string_view text, unsigned max)
{
    unsigned depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// Returns a discarded value, and does not throw, both for text nested too deeply and for invalid
// JSON; callers must test for it. The depth is checked first, so text that is too deep never
// reaches the parser.
Json parse_answer(const std::string &text)
{
    if (!nesting_within(text))
        return Json(Json::value_t::discarded);
    Json answer = Json::parse(number_match_keys(text), nullptr, false);
    if (answer.is_array()) {
        for (Json &entry : answer) {
            if (entry.is_object()) {
                // Only the options directly under each entry of the list are gathered; numbered
                // keys elsewhere keep their numbers.
                const auto options = entry.find("options");
                if (options != entry.end() && options->is_object())
                    gather_matches(*options);
            }
        }
    }
    return answer;
}

// Text that starts with "[" is parsed as JSON; anything else is read as tc's plain listing. Empty
// text gives an empty list, which means no classes, and lines of other kinds are skipped.
Json class_answer(const std::string &text)
{
    if (text.starts_with("["))
        return parse_answer(text);
    Json out = Json::array();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "class") {
            // The statistics lines that follow belong to the class added last, so both branches
            // below need a non-empty list.
            out.push_back(class_from_text(words));
        } else if (word == "Sent" && !out.empty()) {
            // Sent 0 bytes 0 pkt (dropped 0, overlimits 0 requeues 0)
            std::string bytes, b, pkts, p, dropped, drops, over, overs, req, reqs;
            // The units and labels are read only to reach the numbers. The drops word is "0," and
            // the requeues word "0)"; to_u64 stops at the punctuation.
            words >> bytes >> b >> pkts >> p >> dropped >> drops >> over >> overs >> req >> reqs;
            Json &c = out.back();
            c["bytes"] = to_u64(bytes).value_or(0);
            c["packets"] = to_u64(pkts).value_or(0);
            c["drops"] = to_u64(drops).value_or(0);
            c["overlimits"] = to_u64(overs).value_or(0);
            c["requeues"] = to_u64(reqs).value_or(0);
        } else if (word == "backlog" && !out.empty()) {
            std::string bytes, packets;
            words >> bytes >> packets;
            out.back()["backlog"] = to_u64(bytes).value_or(0);
            out.back()["qlen"] = to_u64(packets).value_or(0);
        }
    }
    return out;
}

// Reads tc's plain filter listing into the shape of its JSON. Of the options only flowid and the
// kinds of the actions are taken.
Json filters_from_text(const std::string &text)
{
    Json out = Json::array();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "filter") {
            std::vector<std::string> tokens;
            while (words >> word)
                tokens.push_back(word);
            // Finds the word behind the first occurrence of key. It gives an empty string when key
            // is absent or stands last.
            const auto after = [&](const std::string &key) -> std::string {
                for (size_t i = 0; i + 1 < tokens.size(); ++i) {
                    if (tokens[i] == key)
                        return tokens[i + 1];
                }
                return "";
            };
            const std::string pref = after("pref");
            if (pref.empty() || (after("handle").empty() && after("flowid").empty()))
                continue;  // the header line of a priority
            // The kind has no label and follows the priority number, so the number is the key to
            // look for: in "pref 10 u32" the word after "10" is "u32".
            Json entry = {{"parent", after("parent")},
                          {"protocol", after("protocol")},
                          {"pref", number_of("filter priority", pref)},
                          {"kind", after(pref)},
                          {"options", Json::object()}};
            if (!after("flowid").empty())
                entry["options"]["flowid"] = after("flowid");
            out.push_back(std::move(entry));
        } else if (word == "action" && !out.empty()) {
            std::string order, number, kind;
            words >> order >> number >> kind;  // "action order 1: pedit ..."
            // The first push turns the absent "actions" value into a list, so a filter without
            // actions has no such key.
            if (order == "order")
                out.back()["options"]["actions"].push_back(Json::object({{"kind", kind}}));
        }
    }
    return out;
}

// Keeps the entries that describe a real filter, each with an options object, and throws BadAnswer
// when the list or an entry has the wrong type.
std::vector<Json> filter_nodes(const Json &answer)
{
    std::vector<Json> out;
    if (!answer.is_array())
        throw BadAnswer("a filter list that is not a list");
    for (const Json &entry : answer) {
        if (!entry.is_object())
            throw BadAnswer("a filter that is not an object");
        const auto options = entry.find("options");
        // tc also lists a header for each priority, which has no options.
        if (options == entry.end())
            continue;
        if (!options->is_object())
            throw BadAnswer("filter options that are not an object");
        // A u32 node with no flowid, actions or matches neither selects nor does anything, as with
        // the hash tables tc lists beside the filters.
        if (entry.value("kind", std::string()) == "u32" && !options->contains("flowid") &&
            !options->contains("actions") && !options->contains("matches"))
            continue;
        out.push_back(entry);
    }
    return out;
}

// Takes a number directly followed by one of five units, matched exactly: "50Mbit" gives 50000000,
// while "50" and "50mbit" give nothing. The first character must be a digit, which keeps out
// signs, blanks, "inf" and "nan".
std::optional<uint64_t> parse_rate_text(std::string_view text)
{
    std::string s(text);
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return std::nullopt;
    char *end = nullptr;
    const double number = std::strtod(s.c_str(), &end);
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
    // Tested before the cast, because converting a double outside the range of uint64_t is
    // undefined. A number too large for a double becomes infinity and is refused here too.
    if (!(number * scale < 18446744073709549568.0))
        return std::nullopt;
    // Adding a half rounds to the nearest bit where the cast alone would cut off the fraction.
    return static_cast<uint64_t>(number * scale + 0.5);
}

// The root flag wins over a parent key, and an entry with neither gives an empty string.
std::string parent_of(const Json &entry)
{
    if (entry.value("root", false))
        return "root";
    return entry.value("parent", std::string());
}

}  // namespace tcdialect
