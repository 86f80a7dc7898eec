// SPDX-License-Identifier: MIT
#include "commands/table.h"

#include <algorithm>
#include <array>

namespace jxqosctl {
namespace {

// Holds the words of the command line as constant tables and answers lookups on them: what a word
// stands for, which options a command takes, what its help says. An option is described once in
// kOptionDocs, and commands and forms list the ones they take by name, so the spelling must be the
// same in both places. match_word turns a prefix into a full name; the find functions and
// command_takes compare full names only, so they come after it. did_you_mean offers a near word
// for one that was mistyped.
#define JXQOSCTL_CALL_OPTIONS                                                                \
    "line-type", "egress-variant", "ingress-variant", "egress-dev", "hw-dev", "ingress-dev", \
        "egress-rate", "egress-overhead", "ingress-rate", "ingress-overhead", "wan-queue",   \
        "ingress-queue", "guest-v4", "guest-v6"
// What a matrix takes of the call: it runs every line type and variant itself.
#define JXQOSCTL_MATRIX_OPTIONS                                                              \
    "egress-dev", "hw-dev", "ingress-dev", "egress-rate", "egress-overhead", "ingress-rate", \
        "ingress-overhead", "wan-queue", "ingress-queue", "guest-v4", "guest-v6"

// Counts the insertions, deletions and substitutions that turn a into b, keeping a single row:
// before pass i, row[j] is the distance from the first i - 1 letters of a to the first j letters
// of b. Two swapped letters cost 2.
size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // row[j] still holds the value of the pass before, row[j - 1] is already this pass's,
            // and diagonal is the older value of row[j - 1], saved before it was overwritten.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A short name of 0 means there is none, and a null value marks a flag. A help text that runs on
// carries its own six spaces, to line up with the indent command_help gives its first line.
constexpr OptionDoc kOptionDocs[] = {
    {"line-type", 0, "N", "the line type, 0-11"},
    {"egress-variant", 0, "V", "the egress variant, 0-3"},
    {"ingress-variant", 0, "V", "the ingress variant, 0-3"},
    {"egress-dev", 0, "IF", "the egress device (left out: NULL)"},
    {"hw-dev", 0, "IF", "the hardware device (left out: NULL)"},
    {"ingress-dev", 0, "IF", "the ingress device (left out: NULL)"},
    {"egress-rate", 0, "KBIT", "the egress rate in kbit/s"},
    {"egress-overhead", 0, "BYTES", "the egress overhead in bytes, may be negative"},
    {"ingress-rate", 0, "KBIT", "the ingress rate in kbit/s"},
    {"ingress-overhead", 0, "BYTES", "the ingress overhead in bytes, may be negative"},
    {"wan-queue", 0, "id=N,prio=N,weight=N[,aqm][,default]",
     "a WAN queue added before the call; repeatable, in order"},
    {"ingress-queue", 0, "id=N,prio=N,weight=N[,aqm][,default]",
     "an ingress queue added before the call; repeatable, in order"},
    {"guest-v4", 0, "PREFIX", "the guest network's IPv4 prefix (jxqos_set_guestnet_info)"},
    {"guest-v6", 0, "PREFIX", "the guest network's IPv6 prefix (jxqos_set_guestnet_info)"},
    {"platform", 0, "NAME",
     "plan on this platform: generic airoha brcm dakota grx isisc nss ppe\n"
     "      rev_a rev_b rev_c"},
    {"json", 'j', nullptr, "print the report as one JSON document, errors too"},
    {"quiet", 'q', nullptr, "print each device's state alone, one a line"},
    {"format", 0, "text|json|dot",
     "print as text, JSON or (plan, status) a Graphviz drawing of the tree"},
    {"check", 0, nullptr, "try the planned scripts on this kernel's tc, on veth devices"},
    {"dev", 0, "IF",
     "a device to look at; repeatable (default: those with scripts under /var);\n"
     "      after the options, \"dev IF\" and a bare IF name devices too"},
    {"stats", 's', nullptr, "show the counters (always shown; taken as tc takes it)"},
    {"watch", 0, "S", "redraw every S seconds, 1-3600, with throughput and drop rates"},
    {"from-scripts", 0, nullptr, "hold the kernel against the scripts under /var (default)"},
    {"timeout", 0, "S", "end a tc that has not ended within S seconds, 1-3600 (10)"},
    {"help", 'h', nullptr, "this command's help"},
    {"version", 0, nullptr, "the tool's version"},
};

// Each command's options, in the order its help lists them.
constexpr const char *kSetupOptions[] = {JXQOSCTL_CALL_OPTIONS, "timeout", "help"};
// Spelled out, as the shared macro holds the four rate and overhead options that a flush does not
// take: 14 less 4, with timeout and help, makes 12.
constexpr const char *kFlushOptions[] = {
    "line-type", "egress-variant", "ingress-variant", "egress-dev", "hw-dev",  "ingress-dev",
    "wan-queue", "ingress-queue",  "guest-v4",        "guest-v6",   "timeout", "help"};
constexpr const char *kPlanOptions[] = {
    JXQOSCTL_CALL_OPTIONS, "platform", "json", "format", "check", "timeout", "help"};
constexpr const char *kMatrixOptions[] = {JXQOSCTL_MATRIX_OPTIONS, "platform", "json", "format",
                                          "help"};
constexpr const char *kStatusOptions[] = {"dev",    "json",  "quiet",   "stats",
                                          "format", "watch", "timeout", "help"};
constexpr const char *kVerifyOptions[] = {"from-scripts", "dev",     "json",
                                          "format",       "timeout", "help"};
// from-scripts is absent: here a plan of the setup given takes the place of the scripts under
// /var.
constexpr const char *kVerifySetupOptions[] = {
    JXQOSCTL_CALL_OPTIONS, "platform", "dev", "json", "format", "timeout", "help"};

// An empty list makes options_of fall back to the command's own, so only matrix has a set to
// itself.
constexpr FormDoc kPlanForms[] = {
    {"setup", {}}, {"change", {}}, {"flush", {}}, {"matrix", kMatrixOptions}};
constexpr FormDoc kVerifyForms[] = {{"setup", kVerifySetupOptions}};

// The usage prints the synopses in this order. The #if in verify changes only its wording; its
// setup form is in the table in both builds.
constexpr CommandDoc kCommandDocs[] = {
    {"setup",
     "setup CALL-OPTIONS",
     "Call jxqos_setup on this machine, after the queue adds and guest prefixes\n"
     "given.",
     kSetupOptions,
     {},
     false,
     false},
    {"change",
     "change CALL-OPTIONS",
     "Call jxqos_change on this machine. Another process than the setup's: see\n"
     "GUEST FILTERS in jxqosctl(1).",
     kSetupOptions,
     {},
     false,
     false},
    {"flush",
     "flush CALL-OPTIONS",
     "Call jxqos_flush on this machine; it passes no rates or overheads.",
     kFlushOptions,
     {},
     false,
     false},
    {"plan", "plan setup|change|flush|matrix CALL-OPTIONS [OPTIONS]",
     "Run the call in private namespaces on a tmpfs /var with a tc that only\n"
     "records, and show the scripts and commands it would write and run. plan\n"
     "matrix runs line types 0-11 and variants 0-3 on one platform.",
     kPlanOptions, kPlanForms, true, false},
    {"status",
     "status [-j | -q | --format dot] [--watch S] [[dev] IF]...",
     "Show each device's state (shaped, partial, drifted, not shaped, no scripts,\n"
     "unknown) and its live qdiscs, classes and filters with their counters.\n"
     "Exit 0 when every device is shaped, 1 when one is not, 3 when one is\n"
     "unknown: tc could not tell.",
     kStatusOptions,
     {},
     false,
     true},
    {"verify",
#if JXQOSCTL_PLANS
     "verify [setup CALL-OPTIONS] [OPTIONS] [[dev] IF]...",
     "Hold the kernel against the scripts under /var or a plan of the setup\n"
     "given: exit 0 only when every object they make is there as made.",
#else
     "verify [OPTIONS] [[dev] IF]...",
     "Hold the kernel against the scripts under /var: exit 0 only when every\n"
     "object they make is there as made.",
#endif
     kVerifyOptions, kVerifyForms, false, true},
    {"help", "help [COMMAND]", "Show the usage, or one command's help.", {}, {}, false, false},
};

}  // namespace

std::span<const OptionDoc> option_docs() { return kOptionDocs; }

std::span<const CommandDoc> command_docs() { return kCommandDocs; }

// Takes the full name only; null means there is no such command, and the caller has to test for
// it.
const CommandDoc *find_command(std::string_view name)
{
    for (const CommandDoc &c : command_docs()) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

// An exact word is taken at once, even when it also begins a longer one. Otherwise a single
// fitting candidate is returned, several come back as text in ambiguous, and none leaves the
// result empty. Among the commands "st" gives status, while "s" gives "setup, status" as
// ambiguous.
WordMatch match_word(std::string_view given, Names candidates)
{
    WordMatch match;
    const char *only = nullptr;
    for (const char *c : candidates) {
        if (given == c)
            return {c, {}};
        if (given.empty() || !std::string_view(c).starts_with(given))
            continue;
        match.ambiguous += (match.ambiguous.empty() ? "" : ", ") + std::string(c);
        // Null is no match yet, a word is the only match, and the empty string marks several; a
        // third match keeps it empty.
        only = only == nullptr ? c : "";
    }
    if (only != nullptr && *only != '\0')
        return {only, {}};
    if (only == nullptr)
        match.ambiguous.clear();
    return match;
}

// The array is sized from the table, so a new command is matched without a change here. plan is
// matched in a build without plans too.
WordMatch match_command(std::string_view given)
{
    std::array<const char *, std::size(kCommandDocs)> names{};
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = kCommandDocs[i].name;
    return match_word(given, names);
}

const OptionDoc *find_option(std::string_view name)
{
    for (const OptionDoc &o : option_docs()) {
        if (name == o.name)
            return &o;
    }
    return nullptr;
}

// An unknown or empty form word gets the command's own list, just as a form without options does.
Names options_of(const CommandDoc &command, std::string_view form)
{
    for (const FormDoc &f : command.forms) {
        if (form == f.word && !f.options.empty())
            return f.options;
    }
    return command.options;
}

// The form matters: plan setup takes check, plan matrix does not. An unknown command takes
// nothing.
bool command_takes(std::string_view command, std::string_view form, std::string_view option)
{
    const CommandDoc *c = find_command(command);
    if (c == nullptr)
        return false;
    const Names options = options_of(*c, form);
    return std::any_of(options.begin(), options.end(), [&](const char *o) { return option == o; });
}

// Lists the command's own options, not those of its forms; an entry starts like "-j, --json" or
// "--dev IF".
std::string command_help(const CommandDoc &command)
{
    std::string out =
        std::string("Usage: jxqosctl ") + command.synopsis + "\n" + command.summary + "\n";
    if (!command.options.empty())
        out += "Options:\n";
    for (const char *name : command.options) {
        // The result is used without a test for null, so a name in an option list must have its
        // entry in kOptionDocs.
        const OptionDoc *o = find_option(name);
        std::string form = "  ";
        if (o->short_name != 0)
            form += std::string("-") + o->short_name + ", ";
        form += std::string("--") + o->name;
        if (o->value != nullptr)
            form += std::string(" ") + o->value;
        out += form + "\n      " + o->help + "\n";
    }
    return out;
}

std::string did_you_mean(std::string_view given, const std::vector<std::string> &candidates)
{
    const std::string *best = nullptr;
    size_t best_distance = 0;
    for (const std::string &c : candidates) {
        const size_t d = edit_distance(given, c);
        // Strictly less, so on a tie the earlier candidate stays.
        if (best == nullptr || d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    // A slip: a letter or two for a word of some length, one for a short one.
    const size_t allowed = given.size() > 5 ? 2 : 1;
    // "staus" has 5 letters and is 1 away from status, so it gets the hint; "verfiy" has 6 and may
    // be 2 away from verify; "plna" is 2 away from plan where only 1 is allowed. Distance 0 is the
    // word itself, which needs no hint.
    if (best == nullptr || best_distance == 0 || best_distance > allowed)
        return "";
    return " (did you mean " + *best + "?)";
}

}  // namespace jxqosctl
