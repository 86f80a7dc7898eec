/* SPDX-License-Identifier: MIT */
// The JSON dialect of this iproute2's `tc -j -s -d ... show`, in one place:
// what it prints and where it is not JSON at all, turned into plain JSON
// entries. jxqosctl's kernel reader and the tests' kernel helpers both read
// tc through it. Nothing here trusts the answer: nesting is bounded, types
// are checked, and a value this reader cannot take is a BadAnswer.
#ifndef JXQOSCTL_KERNEL_TC_DIALECT_H
#define JXQOSCTL_KERNEL_TC_DIALECT_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tcdialect {

using Json = nlohmann::ordered_json;

// A value of tc's answer that this reader cannot hold as what it stands for.
struct BadAnswer : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// tc's JSON nests a few levels (a filter's actions, their statistics).
inline constexpr unsigned kDepthMax = 32;
bool nesting_within(std::string_view text, unsigned max = kDepthMax);

// An answer of `tc -j`: discarded when it is not JSON or nests deeper than
// tc does. tc prints one "match" key per 32-bit key of a u32 filter in one
// object, which JSON keeps only one of: each entry's options get them all,
// in order, as the array "matches".
Json parse_answer(const std::string &text);

// `class show`: iproute2 6.1 prints htb classes as text even with -j. Either
// form comes back as JSON entries: "class", "handle", "root" or "parent",
// rates in bytes/s as tc's JSON has them, sizes in bytes, the counters.
Json class_answer(const std::string &text);

// `filter show` as text, for a tc whose JSON breaks on a kind's text-only
// printer (the ematch of basic filters): the filter lines that carry a
// handle or flowid, with the kinds of their actions, as JSON entries.
Json filters_from_text(const std::string &text);

// The filter nodes of an answer that carry options: not the header entry of
// a priority, not a u32 hash table node.
std::vector<Json> filter_nodes(const Json &answer);

// tc's text rates, "40Mbit", "299Kbit", "1.5Gbit", "800bit", in bit/s; none
// for anything else (a sign, another unit, 2^64 bit/s or more).
std::optional<uint64_t> parse_rate_text(std::string_view text);

// A parent as the entry names it: "root" for the top of a device or qdisc.
std::string parent_of(const Json &entry);

}  // namespace tcdialect

#endif
