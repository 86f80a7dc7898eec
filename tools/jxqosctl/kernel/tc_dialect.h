/* SPDX-License-Identifier: MIT */
// The JSON dialect of `tc -j -s -d ... show`, of every iproute2 a router
// runs, in one place: what each generation prints and where it is not JSON
// at all, turned into the same plain JSON entries. jxqosctl's kernel reader
// and the tests' kernel helpers both read tc through it.
//
//   5.10  text inside the JSON objects: a qdisc's size table after its
//         options, a u32 filter's options (its keys among them), a basic
//         filter's handle and ematch; members it follows without a comma
//   6.1   htb classes as text even with -j; a basic filter's ematch as
//         text between two members
//   6.15  a class's counters nested in "stats"
//
// Nothing here trusts the answer: nesting is bounded, the text is never
// read past its end, numbers beyond 64 bits are refused rather than
// rounded, and a value this reader cannot take is a BadAnswer that says
// what it was.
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
// An answer that is not tc's JSON at all: what and at which byte.
struct NotJson : BadAnswer {
    using BadAnswer::BadAnswer;
};

// tc's JSON nests a few levels (a filter's actions, their statistics).
inline constexpr unsigned kDepthMax = 32;

// tc's JSON, read as tc writes it. Text where JSON has none (a run of words
// between members) is kept as the member "#text" of its object, runs joined
// by newlines; every "match" member of an object goes, in order, into its
// array "matches" (tc prints one per 32-bit key of a u32 filter). Throws
// NotJson for anything else, BadAnswer for a number beyond 64 bits.
Json read_json(std::string_view text);

// The entries of `qdisc show`: a size table as the object "stab" and the
// counters at the top of each entry, whichever tc printed them.
Json qdisc_answer(std::string_view text);
// The entries of `class show`, as JSON or as 6.1's htb text: "class",
// "handle", "root" or "parent", rates in bytes/s as tc's JSON has them,
// sizes in bytes, the counters at the top of each entry.
Json class_answer(std::string_view text);
// The entries of `filter show`: u32 options with "flowid", "matches"
// ({"value","mask","offmask","off"}, hex without leading zeros) and the
// rest as 6.1's JSON names them; a basic filter's "handle" and "ematch".
Json filter_answer(std::string_view text);

// The filter nodes of an answer that carry options: not the header entry of
// a priority, not a u32 hash table node.
std::vector<Json> filter_nodes(const Json &answer);

// tc's text rates, "40Mbit", "299Kbit", "1.5Gbit", "800bit", in bit/s; none
// for anything else (a sign, another unit, 2^64 bit/s or more).
std::optional<uint64_t> parse_rate_text(std::string_view text);

// A parent as the entry names it: "root" for the top of a device or qdisc.
std::string parent_of(const Json &entry);

// Numbers as the tool reads them: from text (none when it does not start
// with one or is beyond 64 bits), and from tc's JSON (0 for a value of
// another type, negatives clamped to 0).
std::optional<uint64_t> to_u64(std::string_view text, int base = 10);
uint64_t json_u64(const Json &v);

}  // namespace tcdialect

#endif
