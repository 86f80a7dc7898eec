// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "commands/table.h"
#include "platforms.h"

#ifndef JXQOSCTL_PLANS
#error "the build sets JXQOSCTL_PLANS"
#endif

namespace jxqosctl {
namespace {

// Turns a command line into an Invocation, or into one error message with a note of whether JSON
// was asked for. LineReader makes one pass over the words: the command word sets the mode and
// narrows the option table, and after that an option is first held against the command and then
// stored by apply. Option ids tie the parts together, as getopt_long returns them, the field
// tables are searched by them, and GivenOptions turns them into bits. Conflicts between options
// are judged after the pass, when the line is known as a whole. The pass runs on getopt's global
// variables, so two parses must not overlap.
constexpr bool kPlans = JXQOSCTL_PLANS != 0;

// The values are what getopt_long returns, so the long-only ids start at 256, above any character
// code. The order matters too: is_call_value takes the run from kOptLineType to kOptGuestV6 as a
// range, and GivenOptions counts bits from kOptLineType and checks its room against kOptTimeout,
// which therefore has to stay last.
enum OptionId : int {
    kOptHelp = 'h',
    kOptShortJson = 'j',  // iproute2's short form of --json
    kOptStats = 's',      // status: the counters, which it always shows
    kOptQuiet = 'q',
    kOptLineType = 256,
    kOptEgressVariant,
    kOptIngressVariant,
    kOptEgressDev,
    kOptHwDev,
    kOptIngressDev,
    kOptEgressRate,
    kOptEgressOverhead,
    kOptIngressRate,
    kOptIngressOverhead,
    kOptWanQueue,
    kOptIngressQueue,
    kOptGuestV4,
    kOptGuestV6,
    kOptPlatform,
    kOptJson,
    kOptVersion,
    kOptDev,
    kOptWatch,
    kOptCheck,
    kOptFormat,
    kOptFromScripts,
    kOptTimeout,
};

// The third field is null throughout, which makes getopt_long return the id instead of storing it.
// The all-zero entry marks the end for getopt_long; loops over this array have to skip it, as its
// name is null.
constexpr option kLongOptions[] = {
    {"line-type", required_argument, nullptr, kOptLineType},
    {"egress-variant", required_argument, nullptr, kOptEgressVariant},
    {"ingress-variant", required_argument, nullptr, kOptIngressVariant},
    {"egress-dev", required_argument, nullptr, kOptEgressDev},
    {"hw-dev", required_argument, nullptr, kOptHwDev},
    {"ingress-dev", required_argument, nullptr, kOptIngressDev},
    {"egress-rate", required_argument, nullptr, kOptEgressRate},
    {"egress-overhead", required_argument, nullptr, kOptEgressOverhead},
    {"ingress-rate", required_argument, nullptr, kOptIngressRate},
    {"ingress-overhead", required_argument, nullptr, kOptIngressOverhead},
    {"wan-queue", required_argument, nullptr, kOptWanQueue},
    {"ingress-queue", required_argument, nullptr, kOptIngressQueue},
    {"guest-v4", required_argument, nullptr, kOptGuestV4},
    {"guest-v6", required_argument, nullptr, kOptGuestV6},
    {"platform", required_argument, nullptr, kOptPlatform},
    {"json", no_argument, nullptr, kOptJson},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"stats", no_argument, nullptr, kOptStats},
    {"dev", required_argument, nullptr, kOptDev},
    {"watch", required_argument, nullptr, kOptWatch},
    {"check", no_argument, nullptr, kOptCheck},
    {"format", required_argument, nullptr, kOptFormat},
    {"from-scripts", no_argument, nullptr, kOptFromScripts},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// An id back to the spelling used in messages, always the long one. 'j' needs its own case, since
// the table lists --json under kOptJson only; an id that is nowhere gives "?".
std::string option_text(int id)
{
    if (id == kOptHelp)
        return "--help";
    if (id == kOptShortJson)
        return "--json";
    if (id == kOptQuiet)
        return "--quiet";
    for (const option &opt : kLongOptions) {
        if (opt.name != nullptr && opt.val == id)
            return std::string("--") + opt.name;
    }
    return "?";
}

std::string quoted(std::string_view text)
{
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

// Empty text counts as no number, so "" and a lone "-" are refused by the parsers below before
// from_chars sees them.
bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal only, no blanks or signs other than a leading minus where allowed.
// On failure returns the reason, to follow the quoted value in a message.
std::optional<std::string> parse_u32(std::string_view text, uint32_t &value)
{
    // Tested ahead of the digits so that "-5" is called negative; "-" and "-x" fall through to "is
    // not a number".
    if (text.size() > 1 && text[0] == '-' && all_digits(text.substr(1)))
        return "is negative";
    if (!all_digits(text))
        return "is not a number";
    // Read in 64 bits so that a value just past the limit is still parsed and then caught by the
    // comparison: 4294967296 fits here and is refused there. Longer numbers that overflow even 64
    // bits come back as an error in ec.
    uint64_t wide = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (ec != std::errc() || end != text.data() + text.size() ||
        wide > std::numeric_limits<uint32_t>::max())
        return "is out of range 0..4294967295";
    // Written on success only; a refused text leaves the caller's value as it was.
    value = static_cast<uint32_t>(wide);
    return std::nullopt;
}

std::optional<std::string> parse_i32(std::string_view text, int32_t &value)
{
    // Takes off one minus for the digit test alone, so "--5" is refused. from_chars then reads the
    // whole text, sign included, which lets -2147483648 through although its digits alone would
    // exceed the upper limit.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (!all_digits(digits))
        return "is not a number";
    int64_t wide = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (ec != std::errc() || end != text.data() + text.size() ||
        wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return "is out of range -2147483648..2147483647";
    value = static_cast<int32_t>(wide);
    return std::nullopt;
}

constexpr const char *kQueueForm = "id=N,prio=N,weight=N[,aqm][,default]";

// "id=N,prio=N,weight=N[,aqm][,default]", items in any order, each at most once.
// The items of a queue: numbers, and flags that take no value.
struct QueueItem {
    const char *key;
    // A row of kQueueItems sets one of these two pointers and leaves the other null; parse_queue
    // tells a number from a flag by that.
    uint32_t QueueSpec::*number;
    bool QueueSpec::*flag;
};
// The position of a row is its bit in parse_queue's record of items seen, and the rows that must
// be given stand first. A new optional item goes at the end; a new required one goes among the
// first, with kQueueNumbers raised.
constexpr QueueItem kQueueItems[] = {{"id", &QueueSpec::id, nullptr},
                                     {"prio", &QueueSpec::prio, nullptr},
                                     {"weight", &QueueSpec::weight, nullptr},
                                     {"aqm", nullptr, &QueueSpec::aqm},
                                     {"default", nullptr, &QueueSpec::is_default}};
constexpr unsigned kQueueNumbers = 3;  // the first three, which each queue names

// Cuts the text at its commas and stores the items as they come, so on failure the queue may be
// half filled and the caller has to drop it. "id=1,prio=2,weight=10,aqm" sets bits 0 to 3 and
// leaves is_default untouched. A reason about a number's value starts with a colon, which apply
// looks for when it builds the message.
std::optional<std::string> parse_queue(std::string_view text, QueueSpec &queue)
{
    unsigned seen = 0;
    std::string_view rest = text;
    while (true) {
        const size_t comma = rest.find(',');
        // Without a comma the count is npos and the item is all that is left; the same holds for
        // the key below when there is no "=".
        const std::string_view item = rest.substr(0, comma);
        const size_t eq = item.find('=');
        const std::string key(item.substr(0, eq));
        // Catches an empty text, two commas in a row and a trailing comma, as "id=1," leaves an
        // empty rest for the next round.
        if (item.empty())
            return std::string("has an empty item");
        const auto *known = std::find_if(std::begin(kQueueItems), std::end(kQueueItems),
                                         [&](const QueueItem &q) { return key == q.key; });
        if (known == std::end(kQueueItems))
            return "has the unknown item " + quoted(item) + " (" + kQueueForm + ")";
        const unsigned bit = 1u << (known - std::begin(kQueueItems));
        if ((seen & bit) != 0)
            return "names " + key + " twice";
        seen |= bit;
        // Tests for the "=" itself, so "aqm=" with nothing behind it is refused as well.
        if (known->flag != nullptr && eq != std::string_view::npos)
            return "gives " + key + " a value; it is a flag";
        if (known->flag != nullptr)
            queue.*known->flag = true;
        else if (eq == std::string_view::npos)
            return "gives " + key + " no value";
        else if (auto reason = parse_u32(item.substr(eq + 1), queue.*known->number))
            return ": " + key + " " + quoted(item.substr(eq + 1)) + " " + *reason;
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    // Names the first required item that is missing: "id=1,weight=5" leaves bits 0 and 2 set, so
    // the loop stops at 1 and reports prio.
    for (unsigned i = 0; i < kQueueNumbers; ++i) {
        if ((seen & (1u << i)) == 0)
            return "lacks " + std::string(kQueueItems[i].key) + " (" + kQueueForm + ")";
    }
    return std::nullopt;
}

bool is_rate_or_overhead(int id)
{
    return id == kOptEgressRate || id == kOptEgressOverhead || id == kOptIngressRate ||
           id == kOptIngressOverhead;
}

bool is_matrix_axis(int id)
{
    return id == kOptLineType || id == kOptEgressVariant || id == kOptIngressVariant;
}

// Relies on the order of OptionId: an option added between these two ids becomes a call value,
// which status and plain verify refuse. --platform lies outside the range and is added by
// misplaced.
bool is_call_value(int id) { return id >= kOptLineType && id <= kOptGuestV6; }

// Why an option belongs to another command than the one given: the words
// after "option --NAME ", or none.
const char *misplaced(const Invocation &inv, int id)
{
    // --platform is refused by status and plain verify like the call values, though it is stored
    // in the Invocation and not in the call.
    const bool call_value = is_call_value(id) || id == kOptPlatform;
    if (id == kOptDev && inv.mode != Mode::status && inv.mode != Mode::verify)
        return "is for status and verify only";
    if ((id == kOptWatch || id == kOptStats || id == kOptQuiet) && inv.mode != Mode::status)
        return "is for status only";
    if (id == kOptTimeout && inv.mode == Mode::matrix)
        return "is not taken by plan matrix, which runs no tc of this machine";
    if (id == kOptCheck && inv.mode != Mode::plan)
        return "is for plan setup|change|flush only";
    if (id == kOptFromScripts && inv.mode != Mode::verify)
        return "is for verify only";
    // Only verify gets this far with --from-scripts, as the test before has refused the other
    // modes.
    if (id == kOptFromScripts && inv.verify_from_plan)
        return "and verify setup exclude each other";
    if (id == kOptFormat && inv.mode == Mode::call)
        return "is for plan, status and verify only";
    if (inv.mode == Mode::status && call_value)
        return "is not taken by status, which reads the kernel";
    // option_refused recognises this text by its last two words and appends the option to it, so
    // the ending must stay as it is.
    if (inv.mode == Mode::verify && !inv.verify_from_plan && call_value)
        return "is a call value: use verify setup";
    if (inv.mode == Mode::matrix && is_matrix_axis(id))
        return "is not taken by plan matrix, which runs every line type and variant";
    // Goes by the export and not the mode, so that "flush" and "plan flush" are treated alike.
    if (inv.mode != Mode::matrix && inv.exported == Export::flush && is_rate_or_overhead(id))
        return "is not taken by flush, which passes no rates or overheads";
    return nullptr;
}

// The command of the table that an invocation runs, and the word after it.
struct TableCommand {
    std::string name;
    // Empty for a command without a form, and also while a required form is still missing.
    std::string form;
    std::string platform_selector;  // said when a call's --platform is refused
};

// The candidates for the hint after a mistyped command.
std::vector<std::string> command_names()
{
    std::vector<std::string> out;
    for (const CommandDoc &c : command_docs())
        out.emplace_back(c.name);
    return out;
}

// The options that set one field of the call or of the run, by kind.
struct CallNumber {
    int id;
    // A pointer to a member: apply finds the row by id and parses straight into that field.
    // Another option of the same kind takes a row here, with no new branch in apply.
    uint32_t CallOptions::*field;
};
constexpr CallNumber kCallNumbers[] = {
    {kOptLineType, &CallOptions::line_type},
    {kOptEgressVariant, &CallOptions::egress_variant},
    {kOptIngressVariant, &CallOptions::ingress_variant},
    {kOptEgressRate, &CallOptions::egress_rate},
    {kOptIngressRate, &CallOptions::ingress_rate},
};
struct CallOverhead {
    int id;
    int32_t CallOptions::*field;
};
constexpr CallOverhead kCallOverheads[] = {{kOptEgressOverhead, &CallOptions::egress_overhead},
                                           {kOptIngressOverhead, &CallOptions::ingress_overhead}};
struct CallText {
    int id;
    // Optional, so that a device or guest address that was not given differs from one given as
    // empty text; fill_matrix_defaults depends on this for the devices.
    std::optional<std::string> CallOptions::*field;
};
constexpr CallText kCallTexts[] = {{kOptEgressDev, &CallOptions::egress_dev},
                                   {kOptHwDev, &CallOptions::hw_dev},
                                   {kOptIngressDev, &CallOptions::ingress_dev},
                                   {kOptGuestV4, &CallOptions::guest_v4},
                                   {kOptGuestV6, &CallOptions::guest_v6}};
struct RunSeconds {
    int id;
    // Fields of this table accept 1 to 3600 only, a limit that apply enforces for both.
    unsigned Invocation::*field;
};
constexpr RunSeconds kRunSeconds[] = {{kOptTimeout, &Invocation::timeout_seconds},
                                      {kOptWatch, &Invocation::watch_seconds}};
struct RunFlag {
    int id;
    // Null for a flag that is accepted and checked like the others but changes nothing in the
    // Invocation.
    bool Invocation::*field;
};
// --stats and --from-scripts say what is done anyway.
constexpr RunFlag kRunFlags[] = {{kOptJson, &Invocation::json},
                                 {kOptCheck, &Invocation::check},
                                 {kOptQuiet, &Invocation::quiet},
                                 {kOptStats, nullptr},
                                 {kOptFromScripts, nullptr}};

// Serves the five tables above, whatever their field type, as long as a row has an id. Null means
// the id is not in this table, and apply then tries the next one.
template <typename Entry, size_t N>
const Entry *find_entry(int id, const Entry (&table)[N])
{
    for (const Entry &e : table) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

std::string platform_list()
{
    std::string names;
    for (std::string_view known : platform_names())
        names += (names.empty() ? "" : ", ") + std::string(known);
    return names;
}

// Applies one option with its value; returns an error message or none.
std::optional<std::string> apply(Invocation &inv, int id, const char *arg)
{
    CallOptions &call = inv.call;
    // getopt gives a null argument for flags; the view must not be built from that.
    const std::string_view value = arg != nullptr ? arg : "";
    std::optional<std::string> reason;
    // Seconds are parsed into a local first, so a number outside the limits never reaches the
    // Invocation.
    uint32_t seconds = 0;
    if (const auto *n = find_entry(id, kCallNumbers)) {
        reason = parse_u32(value, call.*n->field);
    } else if (const auto *o = find_entry(id, kCallOverheads)) {
        reason = parse_i32(value, call.*o->field);
    } else if (const auto *t = find_entry(id, kCallTexts)) {
        call.*t->field = std::string(value);
    } else if (const auto *f = find_entry(id, kRunFlags)) {
        if (f->field != nullptr)
            inv.*f->field = true;
    } else if (const auto *r = find_entry(id, kRunSeconds)) {
        reason = parse_u32(value, seconds);
        // The range is judged only when parsing worked; otherwise the parser's own reason would be
        // overwritten.
        if (!reason && (seconds == 0 || seconds > 3600))
            reason = "is out of range 1..3600 seconds";
        if (!reason)
            inv.*r->field = seconds;
    } else if (id == kOptWanQueue || id == kOptIngressQueue) {
        // Filled apart from the call, so that only a complete queue joins a list. Repeated options
        // append, and the queues keep the order of the line.
        QueueSpec queue;
        reason = parse_queue(value, queue);
        if (!reason)
            (id == kOptWanQueue ? call.wan_queues : call.ingress_queues).push_back(queue);
    } else if (id == kOptPlatform) {
        if (!known_platform(value))
            reason = "is not a platform (" + platform_list() + ")";
        else
            inv.platform = std::string(value);
    } else if (id == kOptFormat) {
        // Only ever switches on: --json with --format text still means JSON. Setting both json and
        // dot takes --json next to --format dot, which combination_refused turns down.
        inv.json = inv.json || value == "json";
        inv.dot = inv.dot || value == "dot";
        if (value != "json" && value != "dot" && value != "text")
            reason = "is not text, json or dot";
    } else if (id == kOptDev) {
        // Returns its own message, as the common one would quote an empty name.
        if (value.empty())
            return option_text(id) + ": an empty device name";
        inv.devices.emplace_back(value);
    } else {
        return "unhandled option " + option_text(id);
    }
    // From here the reason becomes a full message. A queue's item reason adds its own colon:
    // "--wan-queue: 'id=x,prio=1,weight=1': id 'x' is not a number".
    if (!reason)
        return std::nullopt;
    // A queue's own reason may name its item after a colon.
    return option_text(id) + ": " + quoted(value) + (reason->starts_with(":") ? "" : " ") + *reason;
}

}  // namespace

std::vector<std::string> long_option_names()
{
    std::vector<std::string> out;
    for (const option &opt : kLongOptions) {
        if (opt.name != nullptr)
            out.emplace_back(opt.name);
    }
    return out;
}

const char *export_name(Export exported)
{
    switch (exported) {
    case Export::setup:
        return "jxqos_setup";
    case Export::change:
        return "jxqos_change";
    case Export::flush:
        return "jxqos_flush";
    }
    return "?";
}

namespace {

// What the words after the program name run: the parser finds the command
// and its form here, their options in the command table.
struct CommandForm {
    const char *command;
    const char *form;  // "" for none
    Mode mode;
    Export exported;
    // Tells "verify setup", which takes call values, from plain verify, which refuses them.
    bool verify_from_plan;
};

// A pair of command and form stands here once, and command_word copies the row it finds. Status,
// help and plain verify carry Export::setup as a neutral entry, which keeps the flush test in
// misplaced from firing. "plan" without a form has no row, so such a line must end as an error or
// as help.
constexpr CommandForm kCommandForms[] = {
    {"setup", "", Mode::call, Export::setup, false},
    {"change", "", Mode::call, Export::change, false},
    {"flush", "", Mode::call, Export::flush, false},
    {"plan", "setup", Mode::plan, Export::setup, false},
    {"plan", "change", Mode::plan, Export::change, false},
    {"plan", "flush", Mode::plan, Export::flush, false},
    {"plan", "matrix", Mode::matrix, Export::setup, false},
    {"status", "", Mode::status, Export::setup, false},
    {"verify", "setup", Mode::verify, Export::setup, true},
    {"verify", "", Mode::verify, Export::setup, false},
    {"help", "", Mode::help, Export::setup, false},
};

constexpr const char *kCommandList = "setup, change, flush, plan, status, verify; see --help";

// What any command takes, and so may stand before it: jxqosctl -j status.
constexpr const char *kLeadingOptions[] = {"json", "quiet", "stats", "help", "version"};

// getopt_long's table: some of kLongOptions, in their order, and its end.
using GetoptTable = std::array<option, std::size(kLongOptions)>;

// The table of the long options named; all of them for no names.
GetoptTable getopt_table(Names names)
{
    // Zero-filled, so whatever follows the last copied entry is the end mark getopt_long needs.
    // Even with all options copied one zero entry remains, as the size counts the end mark of
    // kLongOptions.
    GetoptTable out{};
    size_t n = 0;
    for (const option &opt : kLongOptions) {
        if (opt.name != nullptr &&
            (names.empty() || std::any_of(names.begin(), names.end(), [&](const char *name) {
                 return std::string_view(opt.name) == name;
             })))
            out[n++] = opt;
    }
    return out;
}

// The pointers lead to the string literals of kLongOptions, so they stay valid after the vector is
// gone.
std::vector<const char *> all_option_names()
{
    std::vector<const char *> out;
    for (const option &opt : kLongOptions) {
        if (opt.name != nullptr)
            out.push_back(opt.name);
    }
    return out;
}

// With the dashes in front, the names can be compared directly with the option as it was typed.
std::vector<std::string> dashed(const GetoptTable &table)
{
    std::vector<std::string> out;
    for (const option &opt : table) {
        if (opt.name != nullptr)
            out.push_back(std::string("--") + opt.name);
    }
    return out;
}

std::string command_refused(std::string_view word, const WordMatch &match)
{
    if (!match.ambiguous.empty())
        return quoted(word) + " is not a command: it may be " + match.ambiguous;
    // The message already ends in a blank, so the first character of the hint is dropped; where
    // unreadable uses a hint it is appended whole.
    const std::string hint = did_you_mean(word, command_names());
    return quoted(word) + " is not a command " +
           (hint.empty() ? "(" + std::string(kCommandList) + ")" : hint.substr(1));
}

// Why an option the parser read is refused here, or none.
std::optional<std::string> option_refused(const Invocation &inv, int id,
                                          const TableCommand &command)
{
    // Kept with its dashes for the messages; the lookup in the command table below takes them off
    // again.
    const std::string name = option_text(id);
    std::string why = "option " + name + " ";
    if (const char *tail = misplaced(inv, id)) {
        // For the call values the result reads "option --line-type is a call value: use verify
        // setup --line-type ...".
        why += tail;
        // verify's call values: where they go.
        if (std::string_view(tail).ends_with("verify setup"))
            why += " " + name + " ...";
        return why;
    }
    // The router's build plans nothing, and says nothing of plan.
    if (inv.mode == Mode::call && (id == kOptPlatform || id == kOptJson)) {
        // With plans built in, --json on setup gives "option --json is for plan only; setup calls
        // the library on this machine". Without them it gives "option --json is not taken by
        // setup, which calls the library on this machine".
        why += kPlans ? "is for plan only; " : "is not taken by ";
        why += command.name;
        why += kPlans ? " calls" : ", which calls";
        why += " the library on this machine";
        if (id == kOptPlatform && !command.platform_selector.empty())
            why += ", whose platform " + command.platform_selector;
        return why;
    }
    // Comes last because it can say only that the command does not take the option; the tests
    // before it give the better reason where there is one.
    if (!command_takes(command.name, command.form, name.substr(2)))
        return why + "is not taken by " + command.name + " (see jxqosctl help " + command.name +
               ")";
    return std::nullopt;
}

// Looks at pairs of options, which may come in either order, so it runs once after the pass and
// not for each option. The first conflict found is the one reported.
std::optional<std::string> combination_refused(const Invocation &inv)
{
    if (inv.dot && (inv.mode == Mode::verify || inv.mode == Mode::matrix))
        return "--format dot draws one tree: it is for plan and status";
    if (inv.dot && inv.json)
        return "--format dot and --json exclude each other";
    if (inv.quiet && (inv.json || inv.dot))
        return "--quiet prints the states alone; it takes no --json or --format dot";
    // Zero means that --watch was not given, since apply refuses 0 as a value.
    if (inv.watch_seconds != 0 && (inv.json || inv.dot))
        return "--watch redraws text; it takes no --json or --format dot";
    if (inv.watch_seconds != 0 && inv.quiet)
        return "--watch redraws the devices in full; it takes no --quiet";
    if (inv.check && inv.dot)
        return "--check reports tc's answers; it takes no --format dot";
    if (inv.mode == Mode::matrix && !inv.platform)
        return "plan matrix needs --platform NAME";
    return std::nullopt;
}

// The options a line gave, a bit each.
class GivenOptions {
public:
    // False when it was given before.
    bool insert(int id)
    {
        // Has to be read before the bit is set, or no option would ever count as new.
        const bool fresh = !contains(id);
        bits_ |= bit_of(id);
        return fresh;
    }
    bool contains(int id) const { return (bits_ & bit_of(id)) != 0; }

private:
    // The long options from bit 0, the short ones (h, j, q, s) from bit 40.
    static uint64_t bit_of(int id)
    {
        // Long ids may fill bits 0 to 39. One more than that would share a bit with a short
        // option, and giving the one would count as giving the other.
        static_assert(kOptTimeout - kOptLineType < 40);
        // The low four bits keep the letters apart: h gives bit 48, j 50, q 41 and s 43.
        // --timeout, the last long id, has bit 22. Another short letter must differ from these in
        // its low four bits.
        return uint64_t{1} << (id >= kOptLineType ? id - kOptLineType : 40 + (id & 15));
    }
    uint64_t bits_ = 0;
};

// Fills what the line left open and keeps what it gave. Devices and queues show by themselves that
// they are missing, but rates and overheads are plain numbers: only the record of options can tell
// a given "--egress-rate 0", which stays 0, from none.
void fill_matrix_defaults(CallOptions &call, const GivenOptions &seen)
{
    if (!call.egress_dev)
        call.egress_dev = kMatrixEgressDev;
    if (!call.hw_dev)
        call.hw_dev = kMatrixHwDev;
    if (!call.ingress_dev)
        call.ingress_dev = kMatrixIngressDev;
    if (!seen.contains(kOptEgressRate))
        call.egress_rate = kMatrixEgressRate;
    if (!seen.contains(kOptIngressRate))
        call.ingress_rate = kMatrixIngressRate;
    if (!seen.contains(kOptEgressOverhead))
        call.egress_overhead = kMatrixOverhead;
    if (!seen.contains(kOptIngressOverhead))
        call.ingress_overhead = kMatrixOverhead;
    if (call.wan_queues.empty())
        call.wan_queues.push_back(kMatrixQueue);
    if (call.ingress_queues.empty())
        call.ingress_queues.push_back(kMatrixQueue);
}

// The command line read in one pass of getopt_long in its in-order mode:
// options before the command (any command's flags), the command (a unique
// prefix) and its form, then the command's options from the table with its
// device words among them. After the first refusal the pass goes on only to
// learn whether the line asks for JSON, so that the refusal can answer in it.
class LineReader {
public:
    // Starts with the few flags that may precede the command; command_word puts the command's own
    // table in their place. Only pointers are kept, so the strings of argv have to outlive the
    // reader.
    LineReader(int argc, const char *const *argv, const std::string &platform_selector)
        : table_(getopt_table(kLeadingOptions))
    {
        command_.platform_selector = platform_selector;
        for (int i = 0; i < argc; ++i)
            args_.push_back(const_cast<char *>(argv[i]));
        // Ends the list with a null as argv has it; count() leaves this entry out.
        args_.push_back(nullptr);
    }

    ParseResult read();

private:
    int count() const { return static_cast<int>(args_.size()) - 1; }
    // Past the end this is empty text, so command_word can look at the word after the command
    // without checking that there is one.
    std::string_view arg(int at) const
    {
        return at < count() ? std::string_view(args_[static_cast<size_t>(at)]) : "";
    }
    void refuse(std::string message);
    void note_json(int id, std::string_view value);
    void word(std::string_view text, int at);
    void command_word(std::string_view text, int at);
    void device_word(std::string_view text);
    void take(int id, const char *value);
    void unreadable(std::string_view given);
    void finish();

    std::vector<char *> args_;
    // Replaced in the middle of the pass. That works because read() hands the table to getopt_long
    // afresh on each round, so a change holds from the next word on.
    GetoptTable table_;
    Invocation inv_;
    TableCommand command_;
    // Null until a valid command was read, which is how the other methods tell whether they stand
    // before or after the command.
    const CommandDoc *doc_ = nullptr;
    // Also tells fill_matrix_defaults which numbers were given.
    GivenOptions seen_;
    GivenOptions leading_;  // flags before the command, taken once it is known
    std::optional<std::string> error_;
    // Kept apart from inv_.json, since it is also set by options that are refused or come after an
    // error.
    bool json_asked_ = false;
    bool closed_ = false;       // --help or --version that nothing may follow
    bool done_ = false;         // help of the command: the rest is not read
    int form_at_ = -1;          // where the form word stands
    bool device_next_ = false;  // after "dev"
    // Set by the first device word of whatever kind; after it, "show" is a device name.
    bool devices_named_ = false;
};

// The first error is the one reported; later calls change nothing. It returns normally, so callers
// leave by "return refuse(...)" to stop their own work.
void LineReader::refuse(std::string message)
{
    if (error_)
        return;
    error_ = std::move(message);
    // The rest of the line is read for --json alone, in whatever form.
    table_ = getopt_table({});
}

// Called before an option is judged, so that a refusal of this very option, or of a later one, is
// still answered in JSON.
void LineReader::note_json(int id, std::string_view value)
{
    if (id == kOptJson || (id == kOptFormat && value == "json"))
        json_asked_ = true;
}

void LineReader::command_word(std::string_view text, int at)
{
    const WordMatch match = match_command(text);
    if (match.word == nullptr)
        return refuse(command_refused(text, match));
    // Set before the form is looked at, so that even a line refused for its form counts as having
    // a command.
    doc_ = find_command(match.word);
    command_.name = doc_->name;
    const std::string_view next = arg(at + 1);
    if (doc_->form_required) {
        std::array<const char *, 4> forms{};
        for (size_t i = 0; i < forms.size() && i < doc_->forms.size(); ++i)
            forms[i] = doc_->forms[i].word;
        const WordMatch form = match_word(next, Names(forms.data(), doc_->forms.size()));
        if (form.word != nullptr) {
            command_.form = form.word;
            form_at_ = at + 1;
        }
    } else if (!doc_->forms.empty() && next == doc_->forms.front().word) {
        // verify setup: the form is spelt in full, as any other word names a device.
        command_.form = doc_->forms.front().word;
        // getopt hands this word over again on a later round; word() knows it by its position and
        // skips it.
        form_at_ = at + 1;
    }
    for (const CommandForm &f : kCommandForms) {
        if (command_.name == f.command && command_.form == f.form) {
            inv_.mode = f.mode;
            inv_.exported = f.exported;
            inv_.verify_from_plan = f.verify_from_plan;
        }
    }
    // Must precede the leading flags below: a refusal among them puts in the full table, which an
    // assignment after them would undo.
    table_ = getopt_table(options_of(*doc_, command_.form));
    if (doc_->form_required && command_.form.empty()) {
        // plan --help: the command's help, and nothing after it.
        if (next == "--help" || next == "-h")
            return;
        // An option here means that the form was left out, since the form has to follow the
        // command directly: "plan --json setup" is refused.
        if (next.empty() || next.starts_with('-'))
            return refuse("plan needs what to plan: setup, change, flush or matrix");
        return refuse("plan: " + quoted(next) + " is not setup, change, flush or matrix");
    }
    // The flags that stood before the command are judged now, as if they had followed it: "-q
    // status" sets quiet, while "-q setup" is refused. Help drops them. --help and --version never
    // wait here, as take acts on them at once.
    for (int id : {kOptJson, kOptQuiet, kOptStats}) {
        if (leading_.contains(id) && inv_.mode != Mode::help)
            take(id, nullptr);
    }
}

// IF, "dev IF", and "show" before the first, as ip and tc read them; a
// device named dev or show is "dev dev", "dev show".
void LineReader::device_word(std::string_view text)
{
    // In "show dev eth0" the first word is skipped, the second sets device_next_ and the third is
    // stored. In "dev dev" the second word is the name, because device_next_ is already set.
    const bool first = !devices_named_;
    devices_named_ = true;
    if (!device_next_ && text == "dev") {
        device_next_ = true;
        return;
    }
    if (!device_next_ && first && text == "show")
        return;
    device_next_ = false;
    // Goes through the same path as --dev, so an empty name is refused here too.
    if (auto error = apply(inv_, kOptDev, std::string(text).c_str()))
        refuse(*error);
}

// The order of the tests decides what a word is: nothing may follow a closing --help, the first
// word is the command, and a later one is its form, the subject of help, or a device.
void LineReader::word(std::string_view text, int at)
{
    if (closed_)
        return refuse("unexpected argument " + quoted(text));
    if (doc_ == nullptr)
        return command_word(text, at);
    if (at == form_at_)
        return;
    if (inv_.mode == Mode::help) {
        if (!inv_.help_command.empty())
            return refuse("unexpected argument " + quoted(text));
        // Matched like the command itself, so "help" accepts the same shortened names.
        const WordMatch match = match_command(text);
        if (match.word == nullptr)
            return refuse("help: " + command_refused(text, match));
        inv_.help_command = match.word;
        return;
    }
    if (!doc_->takes_devices)
        return refuse("unexpected argument " + quoted(text));
    device_word(text);
}

// One option read: before the command it waits for the command; then it is
// held against the command and taken.
void LineReader::take(int id, const char *value)
{
    if (closed_)
        return refuse("unexpected argument " + quoted(args_[static_cast<size_t>(optind - 1)]));
    if (id == kOptHelp || id == kOptVersion) {
        inv_.mode = id == kOptHelp ? Mode::help : Mode::version;
        // Help asked for after a command is about that command; before one, help_command stays
        // unset.
        if (doc_ != nullptr)
            inv_.help_command = doc_->name;
        // Before the command, or where plan's form should stand, nothing may
        // follow; among a command's options the rest is not read.
        if (doc_ == nullptr || (doc_->form_required && command_.form.empty()))
            closed_ = true;
        else
            done_ = true;
        return;
    }
    if (doc_ == nullptr) {
        leading_.insert(id);
        return;
    }
    if (inv_.mode == Mode::help)
        return refuse("unexpected argument " + quoted(args_[static_cast<size_t>(optind - 1)]));
    // "dev" was the last word and an option stands where its name should be.
    if (device_next_)
        return refuse("option --dev needs a value");
    // A flag says the same however often it is given; a value given twice
    // would leave one of them unsaid.
    const bool flag = value == nullptr && id != kOptDev;
    const bool repeatable = id == kOptWanQueue || id == kOptIngressQueue || id == kOptDev;
    if (!flag && !repeatable && !seen_.insert(id))
        return refuse("option " + option_text(id) + " given twice (the second is " + quoted(value) +
                      ")");
    // Records flags and repeatable options as well, which the test above passes by; for an option
    // that it has just inserted this changes nothing.
    seen_.insert(id);
    // Checked before the value is read, so an option of another command is reported as such even
    // when its value is wrong too.
    if (auto error = option_refused(inv_, id, command_))
        return refuse(*error);
    if (auto error = apply(inv_, id, value))
        return refuse(*error);
}

// What getopt_long could not take from the command's table, said as the
// operator typed it: an option of another command is named as such.
void LineReader::unreadable(std::string_view given)
{
    if (closed_ || (doc_ != nullptr && inv_.mode == Mode::help))
        return refuse("unexpected argument " + quoted(given));
    // getopt_long sets optopt to the letter of an unknown short option, or to the id of a long
    // flag that was given a value; for an unknown or ambiguous long name it is 0. So "-x" ends in
    // the first message, and "--json=1" in "option --json takes no value: '--json=1'".
    if (optopt != 0) {
        if (optopt < kOptLineType &&
            std::string_view("hjqs").find(static_cast<char>(optopt)) == std::string_view::npos)
            return refuse("unknown option " + quoted(std::string("-") + static_cast<char>(optopt)));
        return refuse("option " + option_text(optopt) + " takes no value: " + quoted(given));
    }
    const std::vector<std::string> own = dashed(table_);
    const size_t eq = given.find('=');
    const std::string_view name = given.substr(0, eq);
    std::string matches;
    // getopt accepts a unique abbreviation by itself, so names of this table that match here are
    // the several it could not choose between.
    for (const std::string &o : own) {
        if (o.starts_with(name))
            matches += (matches.empty() ? "" : ", ") + o;
    }
    if (!matches.empty() && given.starts_with("--"))
        return refuse("ambiguous option " + quoted(given) + " (" + matches + ")");
    // Looks through the options of all commands, to tell an option that is merely out of place
    // from one that does not exist.
    const WordMatch other =
        given.starts_with("--") ? match_word(name.substr(2), all_option_names()) : WordMatch{};
    if (other.word != nullptr) {
        const option *opt = nullptr;
        for (const option &o : kLongOptions) {
            if (o.name != nullptr && std::string_view(o.name) == other.word)
                opt = &o;
        }
        // getopt did not know the option and so gave no value; the part after "=" is cut from the
        // word itself, so "--format=json" is still noted.
        note_json(opt->val, eq == std::string_view::npos ? "" : given.substr(eq + 1));
        if (doc_ == nullptr)
            return refuse("option --" + std::string(other.word) + " goes after the command");
        // Accepted after any command, also when the command's own table does not list it.
        if (opt->val == kOptVersion) {
            inv_.mode = Mode::version;
            done_ = true;
            return;
        }
        if (auto error = option_refused(inv_, opt->val, command_))
            return refuse(*error);
    }
    if (!other.ambiguous.empty() && doc_ == nullptr)
        return refuse("ambiguous option " + quoted(given) + " (--" + other.ambiguous + ")");
    // The hint draws on the current table alone, so it suggests only what could stand at this
    // place.
    return refuse("unknown option " + quoted(given) + did_you_mean(name, own));
}

// Checks for what the line still owes at its end. Help and version that ended the reading owe
// nothing, and a closing --help needs no command.
void LineReader::finish()
{
    if (error_ || done_)
        return;
    if (doc_ == nullptr && !closed_)
        return refuse(std::string("no command given (") + kCommandList + ")");
    if (device_next_)
        return refuse("option --dev needs a value");
}

ParseResult LineReader::read()
{
    optind = 0;  // full reinitialisation of the GNU getopt state
    // Silences getopt's own messages; the reader words its errors itself.
    opterr = 0;
    while (!done_) {
        // "-": every word comes back in its place, as option 1.
        int id = getopt_long(count(), args_.data(), "-:hjqs", table_.data(), nullptr);
        // Comes at the end of the line and also at "--", after which optind points to the first
        // word behind it.
        if (id == -1)
            break;
        // Makes -j and --json one id, so the tables and the record of options need to know only
        // one.
        if (id == kOptShortJson)
            id = kOptJson;
        const std::string_view given = args_[static_cast<size_t>(optind - 1)];
        // Has to stay ahead of the error test: once a line is refused, this is the one step still
        // done for each option.
        note_json(id, optarg != nullptr ? optarg : "");
        if (error_)
            continue;
        if (id == 1)
            word(given, optind - 1);  // the word getopt handed back as optarg
        else if (id == ':')
            refuse(closed_ ? "unexpected argument " + quoted(given)
                           : "option " + option_text(optopt) + " needs a value");
        else if (id == '?')
            unreadable(given);
        else
            take(id, optarg);
    }
    // The words after "--" are words, whatever they look like.
    for (int at = optind; !done_ && !error_ && at < count(); ++at)
        word(arg(at), at);
    // Runs before the conflicts are judged, so a missing command or device name is reported first.
    finish();
    if (!error_ && inv_.mode != Mode::help && inv_.mode != Mode::version)
        error_ = combination_refused(inv_);
    // After an error no Invocation is handed out, not even a partly filled one.
    if (error_)
        return ParseResult{std::nullopt, *error_, json_asked_};
    if (inv_.mode == Mode::matrix)
        fill_matrix_defaults(inv_.call, seen_);
    // Copied out first, because inv_ is moved from before the last value in the braces is read.
    const bool json = inv_.json;
    return ParseResult{std::move(inv_), {}, json};
}

}  // namespace

// Uses a new reader for each call, so nothing is carried over from one line to the next.
ParseResult parse_command_line(int argc, const char *const *argv,
                               const std::string &platform_selector)
{
    return LineReader(argc, argv, platform_selector).read();
}

}  // namespace jxqosctl
