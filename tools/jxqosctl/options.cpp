// SPDX-License-Identifier: MIT
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>

#include "commands/table.h"
#include "platforms.h"

namespace jxqosctl {
namespace {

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

// getopt_long reports an abbreviation that fits several long options like an
// unknown one; this names the options that "--abbrev[=value]" could mean.
std::string options_abbreviated_by(std::string_view given)
{
    if (given.substr(0, 2) != "--")
        return {};
    const std::string_view abbrev = given.substr(2, given.find('=') - 2);
    std::string matches;
    for (const option &opt : kLongOptions) {
        if (opt.name != nullptr && std::string_view(opt.name).starts_with(abbrev)) {
            matches += matches.empty() ? "--" : ", --";
            matches += opt.name;
        }
    }
    return matches;
}

std::string quoted(std::string_view text)
{
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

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
    if (text.size() > 1 && text[0] == '-' && all_digits(text.substr(1)))
        return "is negative";
    if (!all_digits(text))
        return "is not a number";
    uint64_t wide = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (ec != std::errc() || end != text.data() + text.size() ||
        wide > std::numeric_limits<uint32_t>::max())
        return "is out of range 0..4294967295";
    value = static_cast<uint32_t>(wide);
    return std::nullopt;
}

std::optional<std::string> parse_i32(std::string_view text, int32_t &value)
{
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
std::optional<std::string> parse_queue(std::string_view text, QueueSpec &queue)
{
    std::set<std::string_view> seen;
    std::string_view rest = text;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        if (item.empty())
            return std::string("has an empty item");
        if (!seen.insert(key).second)
            return "names " + std::string(key) + " twice";
        if (key == "aqm" || key == "default") {
            if (eq != std::string_view::npos)
                return "gives " + std::string(key) + " a value; it is a flag";
            (key == "aqm" ? queue.aqm : queue.is_default) = true;
        } else if (key == "id" || key == "prio" || key == "weight") {
            if (eq == std::string_view::npos)
                return "gives " + std::string(key) + " no value";
            const std::string_view number = item.substr(eq + 1);
            uint32_t &field = key == "id" ? queue.id : key == "prio" ? queue.prio : queue.weight;
            if (auto reason = parse_u32(number, field))
                return ": " + std::string(key) + " " + quoted(number) + " " + *reason;
        } else {
            return "has the unknown item " + quoted(item) + " (" + kQueueForm + ")";
        }
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    for (const char *required : {"id", "prio", "weight"}) {
        if (!seen.contains(required))
            return "lacks " + std::string(required) + " (" + kQueueForm + ")";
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

bool is_call_value(int id) { return id >= kOptLineType && id <= kOptGuestV6; }

// Options that belong to another command than the one given.
std::optional<std::string> misplaced(const Invocation &inv, int id, const std::string &command)
{
    const std::string name = option_text(id);
    if (id == kOptDev && inv.mode != Mode::status && inv.mode != Mode::verify)
        return "option " + name + " is for status and verify only";
    if ((id == kOptWatch || id == kOptStats || id == kOptQuiet) && inv.mode != Mode::status)
        return "option " + name + " is for status only";
    if (id == kOptTimeout && inv.mode != Mode::status && inv.mode != Mode::verify &&
        inv.mode != Mode::plan)
        return "option " + name + " is for status, verify and plan --check only";
    if (id == kOptCheck && inv.mode != Mode::plan)
        return "option " + name + " is for plan setup|change|flush only";
    if (id == kOptFromScripts && inv.mode != Mode::verify)
        return "option " + name + " is for verify only";
    if (id == kOptFromScripts && inv.verify_from_plan)
        return "option " + name + " and verify setup exclude each other";
    if (id == kOptFormat &&
        (inv.mode == Mode::call || inv.mode == Mode::matrix || inv.mode == Mode::verify))
        return "option " + name + " is for plan and status only (" + command + " takes --json)";
    if (inv.mode == Mode::status && (is_call_value(id) || id == kOptPlatform))
        return "option " + name + " is not taken by status, which reads the kernel";
    if (inv.mode == Mode::verify && !inv.verify_from_plan &&
        (is_call_value(id) || id == kOptPlatform))
        return "option " + name + " is a call value: use verify setup " + name + " ...";
    return std::nullopt;
}

// The command of the table that an invocation runs, and the word after it.
struct TableCommand {
    std::string name;
    std::string form;
    std::string platform_selector;  // said when a call's --platform is refused
};

std::vector<std::string> command_names()
{
    std::vector<std::string> out;
    for (const CommandDoc &c : command_docs())
        out.emplace_back(c.name);
    return out;
}

std::vector<std::string> long_options_of(const TableCommand &command)
{
    std::vector<std::string> out;
    if (const CommandDoc *c = find_command(command.name)) {
        for (const char *name : options_of(*c, command.form))
            out.push_back(std::string("--") + name);
    }
    return out;
}

ParseResult refuse(std::string message) { return ParseResult{std::nullopt, std::move(message)}; }

// Applies one option with its value; returns an error message or none.
std::optional<std::string> apply(Invocation &inv, int id, const char *arg)
{
    CallOptions &call = inv.call;
    const std::string name = option_text(id);
    const std::string_view value = arg != nullptr ? arg : "";
    auto number_error =
        [&](const std::optional<std::string> &reason) -> std::optional<std::string> {
        if (!reason)
            return std::nullopt;
        return name + ": " + quoted(value) + " " + *reason;
    };
    switch (id) {
    case kOptLineType:
        return number_error(parse_u32(value, call.line_type));
    case kOptEgressVariant:
        return number_error(parse_u32(value, call.egress_variant));
    case kOptIngressVariant:
        return number_error(parse_u32(value, call.ingress_variant));
    case kOptEgressRate:
        return number_error(parse_u32(value, call.egress_rate));
    case kOptIngressRate:
        return number_error(parse_u32(value, call.ingress_rate));
    case kOptEgressOverhead:
        return number_error(parse_i32(value, call.egress_overhead));
    case kOptIngressOverhead:
        return number_error(parse_i32(value, call.ingress_overhead));
    case kOptEgressDev:
        call.egress_dev = std::string(value);
        return std::nullopt;
    case kOptHwDev:
        call.hw_dev = std::string(value);
        return std::nullopt;
    case kOptIngressDev:
        call.ingress_dev = std::string(value);
        return std::nullopt;
    case kOptGuestV4:
        call.guest_v4 = std::string(value);
        return std::nullopt;
    case kOptGuestV6:
        call.guest_v6 = std::string(value);
        return std::nullopt;
    case kOptWanQueue:
    case kOptIngressQueue: {
        QueueSpec queue;
        if (auto reason = parse_queue(value, queue)) {
            const bool joined = reason->starts_with(":");
            return name + ": " + quoted(value) + (joined ? "" : " ") + *reason;
        }
        (id == kOptWanQueue ? call.wan_queues : call.ingress_queues).push_back(queue);
        return std::nullopt;
    }
    case kOptPlatform:
        if (!known_platform(value)) {
            std::string names;
            for (std::string_view known : platform_names())
                names += (names.empty() ? "" : ", ") + std::string(known);
            return name + ": " + quoted(value) + " is not a platform (" + names + ")";
        }
        inv.platform = std::string(value);
        return std::nullopt;
    case kOptJson:
        inv.json = true;
        return std::nullopt;
    case kOptFormat:
        if (value == "json")
            inv.json = true;
        else if (value == "dot")
            inv.dot = true;
        else if (value != "text")
            return name + ": " + quoted(value) + " is not text, json or dot";
        return std::nullopt;
    case kOptCheck:
        inv.check = true;
        return std::nullopt;
    case kOptStats:
        return std::nullopt;
    case kOptQuiet:
        inv.quiet = true;
        return std::nullopt;
    case kOptFromScripts:
        return std::nullopt;
    case kOptDev:
        if (value.empty())
            return name + ": an empty device name";
        inv.devices.emplace_back(value);
        return std::nullopt;
    case kOptTimeout: {
        uint32_t seconds = 0;
        if (auto reason = number_error(parse_u32(value, seconds)))
            return reason;
        if (seconds == 0 || seconds > 3600)
            return name + ": " + quoted(value) + " is out of range 1..3600 seconds";
        inv.timeout_seconds = seconds;
        return std::nullopt;
    }
    case kOptWatch: {
        uint32_t seconds = 0;
        if (auto reason = number_error(parse_u32(value, seconds)))
            return reason;
        if (seconds == 0 || seconds > 3600)
            return name + ": " + quoted(value) + " is out of range 1..3600 seconds";
        inv.watch_seconds = seconds;
        return std::nullopt;
    }
    default:
        return "unhandled option " + name;
    }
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

// What the words after the program name run, longest first: the parser
// finds the command and its form here, their options in the command table.
struct CommandForm {
    const char *command;
    const char *form;  // "" for none
    Mode mode;
    Export exported;
    bool verify_from_plan;
};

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
};

// The command and form of argv[1] and argv[2]: the invocation to fill and
// the index of the first option, or the reason they are refused.
struct CommandWords {
    Invocation inv;
    TableCommand command;
    int first_option = 2;
    std::optional<std::string> error;
    bool done = false;  // help or version: nothing follows
};

constexpr const char *kCommandList = "setup, change, flush, plan, status, verify; see --help";

CommandWords help_words(int argc, const char *const *argv, Invocation inv, int at)
{
    inv.mode = Mode::help;
    if (argc > at + 1)
        return {inv, {}, 0, "unexpected argument " + quoted(argv[at + 1])};
    return {inv, {}, 0, std::nullopt, true};
}

CommandWords form_refused(const CommandDoc &doc, std::string_view word)
{
    if (std::string_view(doc.name) == "verify")
        return {{},
                {},
                0,
                "verify: " + quoted(word) +
                    " is not setup (verify holds the kernel against a setup or the scripts)"};
    if (word.empty())
        return {{}, {}, 0, "plan needs what to plan: setup, change, flush or matrix"};
    return {{}, {}, 0, "plan: " + quoted(word) + " is not setup, change, flush or matrix"};
}

CommandWords command_words(int argc, const char *const *argv)
{
    Invocation inv;
    if (argc < 2)
        return {inv, {}, 0, std::string("no command given (") + kCommandList + ")"};
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "--version") {
        CommandWords words = help_words(argc, argv, inv, 1);
        words.inv.mode = command == "--version" ? Mode::version : Mode::help;
        return words;
    }
    if (command == "help") {
        if (argc == 3 && find_command(argv[2]) == nullptr)
            return {inv,
                    {},
                    0,
                    "help: " + quoted(argv[2]) + " is not a command" +
                        did_you_mean(argv[2], command_names())};
        inv.help_command = argc == 3 ? argv[2] : "";
        return help_words(argc, argv, inv, 2);
    }
    const CommandDoc *doc = find_command(command);
    if (doc == nullptr) {
        const std::string hint = did_you_mean(command, command_names());
        return {inv,
                {},
                0,
                quoted(command) + " is not a command " +
                    (hint.empty() ? "(" + std::string(kCommandList) + ")" : hint.substr(1))};
    }
    const std::string_view next = argc > 2 ? argv[2] : "";
    if (doc->form_required && (next == "--help" || next == "-h")) {
        inv.help_command = doc->name;
        return help_words(argc, argv, inv, 2);
    }
    for (const CommandForm &f : kCommandForms) {
        if (command != f.command || (*f.form != '\0' && next != f.form))
            continue;
        // A bare word after a command of forms is a form it lacks; status
        // takes bare words as devices.
        if (*f.form == '\0' && !doc->forms.empty() && !next.empty() && !next.starts_with('-'))
            break;
        inv.mode = f.mode;
        inv.exported = f.exported;
        inv.verify_from_plan = f.verify_from_plan;
        return {inv, {f.command, f.form, {}}, *f.form == '\0' ? 2 : 3, std::nullopt};
    }
    return form_refused(*doc, next);
}

// status dev eth0, status eth0: iproute2's way of naming a device, turned
// into --dev before getopt reads the options. Values of options stay theirs.
std::vector<char *> status_device_words(const std::vector<char *> &args)
{
    static char dev_option[] = "--dev";
    std::vector<char *> out{args.front()};
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view word = args[i];
        const OptionDoc *doc = word.starts_with("--") && word.find('=') == std::string_view::npos
                                   ? find_option(word.substr(2))
                                   : nullptr;
        if (doc != nullptr && doc->value != nullptr && i + 1 < args.size()) {
            out.push_back(args[i]);
            out.push_back(args[++i]);
            continue;
        }
        if (word.starts_with('-')) {
            out.push_back(args[i]);
            continue;
        }
        out.push_back(dev_option);
        // "dev" with nothing after it is --dev without its value.
        if (word == "dev" && ++i == args.size())
            break;
        out.push_back(args[i]);
    }
    return out;
}

// Why an option the parser read is refused here, or none.
std::optional<std::string> option_refused(const Invocation &inv, int id,
                                          const TableCommand &command)
{
    const std::string name = option_text(id);
    if (auto error = misplaced(inv, id, command.name))
        return error;
    if (inv.mode == Mode::call && (id == kOptPlatform || id == kOptJson))
        return "option " + name + " is for plan only; " + command.name +
               " calls the library on this machine" +
               (id == kOptPlatform && !command.platform_selector.empty()
                    ? ", whose platform " + command.platform_selector
                    : std::string());
    if (inv.mode == Mode::matrix && is_matrix_axis(id))
        return "option " + name +
               " is not taken by plan matrix, which runs every line type and variant";
    if (inv.mode != Mode::matrix && inv.exported == Export::flush && is_rate_or_overhead(id))
        return "option " + name + " is not taken by flush, which passes no rates or overheads";
    if (!command_takes(command.name, command.form, name.substr(2)))
        return "option " + name + " is not taken by " + command.name + " (see jxqosctl help " +
               command.name + ")";
    return std::nullopt;
}

// What getopt_long could not take, said as the operator typed it.
std::string unreadable_option(const char *given, const TableCommand &command)
{
    if (optopt == kOptHelp || optopt == kOptStats || optopt == kOptQuiet || optopt >= kOptLineType)
        return "option " + option_text(optopt) + " takes no value: " + quoted(given);
    if (optopt != 0)
        return "unknown option " + quoted(std::string("-") + static_cast<char>(optopt));
    const std::string matches = options_abbreviated_by(given);
    if (!matches.empty())
        return "ambiguous option " + quoted(given) + " (" + matches + ")";
    const std::string_view text = given;
    return "unknown option " + quoted(given) +
           did_you_mean(text.substr(0, text.find('=')), long_options_of(command));
}

std::optional<std::string> combination_refused(const Invocation &inv)
{
    if (inv.dot && inv.json)
        return "--format dot and --json exclude each other";
    if (inv.quiet && (inv.json || inv.dot))
        return "--quiet prints the states alone; it takes no --json or --format dot";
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

void fill_matrix_defaults(CallOptions &call, const std::set<int> &seen)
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

// Reads the options after the command words into inv.
std::optional<std::string> read_options(std::vector<char *> args, Invocation &inv,
                                        const TableCommand &command, std::set<int> &seen)
{
    if (inv.mode == Mode::status)
        args = status_device_words(args);
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size()) - 1;
    optind = 0;  // full reinitialisation of the GNU getopt state
    opterr = 0;
    while (true) {
        int id = getopt_long(count, args.data(), "+:hjqs", kLongOptions, nullptr);
        if (id == -1)
            break;
        if (id == kOptShortJson)
            id = kOptJson;
        const char *given = args[static_cast<size_t>(optind - 1)];
        if (id == ':')
            return "option " + option_text(optopt) + " needs a value";
        if (id == '?')
            return unreadable_option(given, command);
        if (id == kOptHelp || id == kOptVersion) {
            inv.help_command = command.name;
            inv.mode = id == kOptHelp ? Mode::help : Mode::version;
            return std::nullopt;
        }
        const bool repeatable = id == kOptWanQueue || id == kOptIngressQueue || id == kOptDev;
        if (!repeatable && !seen.insert(id).second)
            return "option " + option_text(id) + " given twice (the second is " +
                   quoted(optarg ? optarg : "") + ")";
        if (auto error = option_refused(inv, id, command))
            return error;
        if (auto error = apply(inv, id, optarg))
            return error;
    }
    if (optind < count)
        return "unexpected argument " + quoted(args[static_cast<size_t>(optind)]);
    return std::nullopt;
}

}  // namespace

ParseResult parse_command_line(int argc, const char *const *argv,
                               const std::string &platform_selector)
{
    CommandWords words = command_words(argc, argv);
    words.command.platform_selector = platform_selector;
    if (words.error)
        return refuse(*words.error);
    Invocation &inv = words.inv;
    if (words.done)
        return ParseResult{inv, {}};
    // getopt_long may permute its argv: it gets a copy that starts with the
    // program name.
    std::vector<char *> args{const_cast<char *>(argv[0])};
    for (int i = words.first_option; i < argc; ++i)
        args.push_back(const_cast<char *>(argv[i]));
    std::set<int> seen;
    if (auto error = read_options(std::move(args), inv, words.command, seen))
        return refuse(*error);
    if (inv.mode == Mode::help || inv.mode == Mode::version)
        return ParseResult{inv, {}};
    if (auto error = combination_refused(inv))
        return refuse(*error);
    if (inv.mode == Mode::matrix)
        fill_matrix_defaults(inv.call, seen);
    return ParseResult{inv, {}};
}

}  // namespace jxqosctl
