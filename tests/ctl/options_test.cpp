// SPDX-License-Identifier: MIT
// The command line of jxqosctl: what is taken, what is refused and how.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "tool_run.h"

namespace {

using jxqosctl::Export;
using jxqosctl::Mode;
using jxqosctl::ParseResult;

// Parses args as if typed after the program's name. args is taken by value because the name is put
// in front of it. That copy dies on return, so the ParseResult must own any text it keeps: the
// tests read device names from it after this call.
ParseResult parse(std::vector<std::string> args)
{
    // The name goes in before any c_str() is taken. Inserting moves the strings, and a short one
    // may hold its characters inside the object, so pointers gathered earlier could dangle.
    args.insert(args.begin(), "jxqosctl");
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    // C programs end argv with a null pointer that argc does not count, and the parser is given
    // the same. For {"setup"} argc is 2 and argv holds three pointers, which is why the size
    // passed below is that of args and not of argv.
    argv.push_back(nullptr);
    return jxqosctl::parse_command_line(static_cast<int>(args.size()), argv.data());
}

// One line that must be refused: its words without the program's name, and the whole error text.
// The message has no "jxqosctl: " in front, since that prefix is seen only in what the binary
// prints.
struct Refused {
    std::vector<std::string> args;
    std::string message;
};

// gtest prints the parameter of a failing case with this, and without it would show the bytes of
// the struct. It has to stay in the namespace of Refused to be found. The brackets keep an empty
// word visible: {"setup", "--line-type", ""} prints as [setup][--line-type][].
std::ostream &operator<<(std::ostream &out, const Refused &c)
{
    for (const std::string &arg : c.args)
        out << "[" << arg << "]";
    return out;
}

// The fixture has no state. It exists so that each row of the table below runs as a test of its
// own, and one wrong message does not hide the others.
class RefusedTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedTest, NamesTheOptionAndTheValue)
{
    const ParseResult result = parse(GetParam().args);
    // Both checks are EXPECT, so a line that is wrongly taken also shows what error text, if any,
    // came with it. The text is compared whole: rewording a message in the parser means changing
    // its row here.
    EXPECT_FALSE(result.invocation.has_value());
    EXPECT_EQ(result.error, GetParam().message);
}

// The reminder of a queue's syntax. In the table it ends the messages for a missing key and for an
// unknown item; the other queue errors, such as a key named twice or an empty item, come without
// it.
const std::string kQueueForm = "(id=N,prio=N,weight=N[,aqm][,default])";

// How a call refuses an option of plan's; the router's build names no plan.
std::string plan_only(const std::string &option, const std::string &command)
{
    // With kToolPlans, plan_only("--json", "setup") gives "option --json is for plan only; setup
    // calls the library on this machine"; without it, "option --json is not taken by setup, which
    // calls the library on this machine". The parentheses are needed because ?: binds more loosely
    // than +.
    return "option " + option +
           (ctltest::kToolPlans ? " is for plan only; " + command + " calls"
                                : " is not taken by " + command + ", which calls") +
           " the library on this machine";
}

// The numbers sit just past each limit: 4294967296 is one more than 32 unsigned bits hold,
// 2147483648 and -2147483649 one outside the signed range. A number of 23 digits must also be out
// of range rather than wrap round. A minus sign has its own message for unsigned values, while an
// overhead may be negative. gtest names these tests by their position, so a row added in the
// middle renumbers those after it, and a filter by number then picks another row.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedTest,
    testing::Values(
        Refused{{"setup", "--line-type", "abc"}, "--line-type: 'abc' is not a number"},
        Refused{{"setup", "--line-type", ""}, "--line-type: '' is not a number"},
        Refused{{"setup", "--egress-variant", "1.5"}, "--egress-variant: '1.5' is not a number"},
        Refused{{"setup", "--egress-rate", " 5"}, "--egress-rate: ' 5' is not a number"},
        Refused{{"setup", "--egress-rate", "+5"}, "--egress-rate: '+5' is not a number"},
        Refused{{"setup", "--egress-rate", "0x10"}, "--egress-rate: '0x10' is not a number"},
        Refused{{"setup", "--line-type", "4294967296"},
                "--line-type: '4294967296' is out of range 0..4294967295"},
        Refused{{"setup", "--ingress-rate", "99999999999999999999999"},
                "--ingress-rate: '99999999999999999999999' is out of range 0..4294967295"},
        Refused{{"setup", "--egress-rate", "-5"}, "--egress-rate: '-5' is negative"},
        Refused{{"change", "--ingress-rate", "-1"}, "--ingress-rate: '-1' is negative"},
        Refused{{"setup", "--ingress-variant", "-1"}, "--ingress-variant: '-1' is negative"},
        Refused{{"setup", "--egress-overhead", "2147483648"},
                "--egress-overhead: '2147483648' is out of range -2147483648..2147483647"},
        Refused{{"setup", "--ingress-overhead", "-2147483649"},
                "--ingress-overhead: '-2147483649' is out of range -2147483648..2147483647"},
        Refused{{"setup", "--egress-overhead", "-"}, "--egress-overhead: '-' is not a number"},
        Refused{{"plan", "setup", "--platform", "mips"},
                "--platform: 'mips' is not a platform (generic, airoha, brcm, dakota, grx, "
                "isisc, nss, ppe, rev_a, rev_b, rev_c)"},
        Refused{{"plan", "setup", "--platform", "NSS"},
                "--platform: 'NSS' is not a platform (generic, airoha, brcm, dakota, grx, "
                "isisc, nss, ppe, rev_a, rev_b, rev_c)"},
        Refused{{"setup", "--wan-queue", "id=1,prio=2"},
                "--wan-queue: 'id=1,prio=2' lacks weight " + kQueueForm},
        Refused{{"setup", "--ingress-queue", "id=1,prio=2,weight=x"},
                "--ingress-queue: 'id=1,prio=2,weight=x': weight 'x' is not a number"},
        Refused{{"setup", "--wan-queue", "id=-1,prio=2,weight=3"},
                "--wan-queue: 'id=-1,prio=2,weight=3': id '-1' is negative"},
        Refused{{"setup", "--wan-queue", "id=1,prio=4294967296,weight=3"},
                "--wan-queue: 'id=1,prio=4294967296,weight=3': prio '4294967296' is out of "
                "range 0..4294967295"},
        Refused{{"setup", "--wan-queue", "id=1,id=2,prio=1,weight=1"},
                "--wan-queue: 'id=1,id=2,prio=1,weight=1' names id twice"},
        Refused{
            {"setup", "--wan-queue", "id=1,prio=1,weight=1,fast"},
            "--wan-queue: 'id=1,prio=1,weight=1,fast' has the unknown item 'fast' " + kQueueForm},
        Refused{{"setup", "--wan-queue", "id=1,prio=1,weight=1,"},
                "--wan-queue: 'id=1,prio=1,weight=1,' has an empty item"},
        Refused{{"setup", "--wan-queue", ""}, "--wan-queue: '' has an empty item"},
        Refused{{"setup", "--wan-queue", "id=1,prio=1,weight=1,aqm=1"},
                "--wan-queue: 'id=1,prio=1,weight=1,aqm=1' gives aqm a value; it is a flag"},
        Refused{{"setup", "--wan-queue", "id,prio=1,weight=1"},
                "--wan-queue: 'id,prio=1,weight=1' gives id no value"},
        Refused{{"setup", "--frobnicate"}, "unknown option '--frobnicate'"},
        Refused{{"stauts"}, "'stauts' is not a command (did you mean status?)"},
        // A hint is for a slip: one edit in a short word, two in a longer one.
        Refused{{"vrfy"},
                "'vrfy' is not a command (setup, change, flush, plan, status, verify; see "
                "--help)"},
        Refused{{"plam"}, "'plam' is not a command (did you mean plan?)"},
        Refused{{"status", "--wtc", "2"}, "unknown option '--wtc'"},
        Refused{{"status", "--wach", "2"}, "unknown option '--wach' (did you mean --watch?)"},
        Refused{{"plan", "setup", "--egres-rte", "1"},
                "unknown option '--egres-rte' (did you mean --egress-rate?)"},
        Refused{{"plan", "setup", "--egrs-rt", "1"}, "unknown option '--egrs-rt'"},
        Refused{{"help", "verfy"}, "help: 'verfy' is not a command (did you mean verify?)"},
        Refused{{"status", "--devv", "eth0"}, "unknown option '--devv' (did you mean --dev?)"},
        Refused{{"setup", "--egres-rate=5"},
                "unknown option '--egres-rate=5' (did you mean --egress-rate?)"},
        Refused{{"status", "--timeout", "0"}, "--timeout: '0' is out of range 1..3600 seconds"},
        Refused{{"setup", "-j"}, plan_only("--json", "setup")},
        Refused{{"verify", "-s"}, "option --stats is for status only"},
        Refused{{"setup", "-x"}, "unknown option '-x'"},
        Refused{{"plan", "setup", "--ingress", "3"},
                "ambiguous option '--ingress' (--ingress-variant, --ingress-dev, "
                "--ingress-rate, --ingress-overhead, --ingress-queue)"},
        Refused{{"setup", "--h=x"}, "ambiguous option '--h=x' (--hw-dev, --help)"},
        Refused{{"setup", "--help=1"}, "option --help takes no value: '--help=1'"},
        Refused{{"--version", "extra"}, "unexpected argument 'extra'"},
        Refused{{"--help", "--bogus"}, "unexpected argument '--bogus'"},
        Refused{{"plan", "--help", "junk"}, "unexpected argument 'junk'"},
        Refused{{"setup", "--line-type"}, "option --line-type needs a value"},
        Refused{{"plan", "setup", "--json=yes"}, "option --json takes no value: '--json=yes'"},
        Refused{{"setup", "--line-type", "1", "--line-type", "2"},
                "option --line-type given twice (the second is '2')"},
        Refused{{"setup", "--json"}, plan_only("--json", "setup")},
        Refused{{"change", "--platform", "nss"}, plan_only("--platform", "change")},
        Refused{{"flush", "--egress-rate", "1"},
                "option --egress-rate is not taken by flush, which passes no rates or overheads"},
        Refused{{"plan", "flush", "--ingress-overhead", "1"},
                "option --ingress-overhead is not taken by flush, which passes no rates or "
                "overheads"},
        Refused{{"plan", "matrix", "--platform", "nss", "--line-type", "2"},
                "option --line-type is not taken by plan matrix, which runs every line type and "
                "variant"},
        Refused{{"plan", "matrix"}, "plan matrix needs --platform NAME"},
        Refused{{"plan"}, "plan needs what to plan: setup, change, flush or matrix"},
        Refused{{"plan", "teardown"}, "plan: 'teardown' is not setup, change, flush or matrix"},
        Refused{{"reboot"},
                "'reboot' is not a command (setup, change, flush, plan, status, verify; see "
                "--help)"},
        Refused{{}, "no command given (setup, change, flush, plan, status, verify; see --help)"},
        Refused{{"setup", "--check"}, "option --check is for plan setup|change|flush only"},
        Refused{{"plan", "setup", "--dev", "eth0"}, "option --dev is for status and verify only"},
        Refused{{"status", "--line-type", "2"},
                "option --line-type is not taken by status, which reads the kernel"},
        Refused{{"status", "--format", "dot", "--json"},
                "--format dot and --json exclude each other"},
        Refused{{"status", "--watch", "2", "--json"},
                "--watch redraws text; it takes no --json or --format dot"},
        Refused{{"status", "--format", "svg"}, "--format: 'svg' is not text, json or dot"},
        Refused{{"status", "-q", "--json"},
                "--quiet prints the states alone; it takes no --json or --format dot"},
        Refused{{"verify", "-q"}, "option --quiet is for status only"},
        Refused{{"plan", "matrix", "--platform", "nss", "--timeout", "3"},
                "option --timeout is not taken by plan matrix, which runs no tc of this machine"},
        // A prefix names a command or option only when it names one alone.
        Refused{{"s"}, "'s' is not a command: it may be setup, status"},
        Refused{{"help", "s"}, "help: 's' is not a command: it may be setup, status"},
        Refused{{"verify", "--f", "json"}, "ambiguous option '--f' (--format, --from-scripts)"},
        Refused{{"-j", "--line-type", "2", "setup"}, "option --line-type goes after the command"},
        Refused{{"status", "--json", "--json", "--timeout", "2", "--timeout", "3"},
                "option --timeout given twice (the second is '3')"},
        Refused{{"plan", "setup", "eth0"}, "unexpected argument 'eth0'"},
        Refused{{"status", "eth0", "dev"}, "option --dev needs a value"},
        Refused{{"status", "dev", "-j"}, "option --dev needs a value"},
        Refused{{"status", ""}, "--dev: an empty device name"},
        Refused{{"status", "dev"}, "option --dev needs a value"},
        Refused{{"verify", "setup", "--from-scripts"},
                "option --from-scripts and verify setup exclude each other"},
        Refused{{"setup", "--line-type", "2", "eth0"}, "unexpected argument 'eth0'"}));

// clang-format off
TEST(OptionsTest, TakesEveryCallValue)
{
    // One line that gives nearly every option of a call, with numbers at the ends of their ranges
    // and a device name with a space in it. Only --guest-v4 is left out, so that its absence can
    // be checked beside a --guest-v6 that is there.
    const ParseResult result =
        parse({"plan", "change", "--line-type", "4294967295", "--egress-variant", "3",
               "--ingress-variant", "2", "--egress-dev", "eth0", "--hw-dev", "", "--ingress-dev",
               "ifb 0", "--egress-rate", "4294967295", "--egress-overhead", "-2147483648",
               "--ingress-rate", "0", "--ingress-overhead", "2147483647", "--wan-queue",
               "weight=30,prio=2,id=7", "--wan-queue", "id=1,prio=1,weight=70,aqm,default",
               "--ingress-queue", "id=2,prio=0,weight=100,default", "--guest-v6", "fd00::/64",
               "--platform", "rev_c", "--json"});
    ASSERT_TRUE(result.invocation) << result.error;
    const jxqosctl::Invocation &inv = *result.invocation;
    EXPECT_EQ(inv.mode, Mode::plan);
    EXPECT_EQ(inv.exported, Export::change);
    EXPECT_EQ(inv.platform, "rev_c");
    EXPECT_TRUE(inv.json);
    const jxqosctl::CallOptions &c = inv.call;
    EXPECT_EQ(c.line_type, 4294967295u);
    EXPECT_EQ(c.egress_variant, 3u);
    EXPECT_EQ(c.ingress_variant, 2u);
    EXPECT_EQ(c.egress_dev, "eth0");
    EXPECT_EQ(c.hw_dev, "");  // given, so passed as an empty name rather than null
    EXPECT_EQ(c.ingress_dev, "ifb 0");
    EXPECT_EQ(c.egress_rate, 4294967295u);
    // The value on the command line starts with a dash, yet it must be read as the number for
    // --egress-overhead and not as another option.
    EXPECT_EQ(c.egress_overhead, INT32_MIN);
    EXPECT_EQ(c.ingress_rate, 0u);
    EXPECT_EQ(c.ingress_overhead, INT32_MAX);
    ASSERT_EQ(c.wan_queues.size(), 2u);
    // Queues keep the order of the command line, so id 7 stays before id 1. Within a queue the
    // items are found by key and not by place: this one was written weight, prio, id.
    EXPECT_EQ(c.wan_queues[0].id, 7u);
    EXPECT_EQ(c.wan_queues[0].prio, 2u);
    EXPECT_EQ(c.wan_queues[0].weight, 30u);
    EXPECT_FALSE(c.wan_queues[0].aqm);
    EXPECT_FALSE(c.wan_queues[0].is_default);
    EXPECT_EQ(c.wan_queues[1].id, 1u);
    EXPECT_TRUE(c.wan_queues[1].aqm);
    EXPECT_TRUE(c.wan_queues[1].is_default);
    ASSERT_EQ(c.ingress_queues.size(), 1u);
    EXPECT_EQ(c.ingress_queues[0].weight, 100u);
    EXPECT_FALSE(c.guest_v4.has_value());
    EXPECT_EQ(c.guest_v6, "fd00::/64");
}
// clang-format on

TEST(OptionsTest, LeftOutValuesAreNullAndZero)
{
    // Leading zeros are accepted: "007" is the number 7, neither refused nor kept as text.
    const ParseResult result = parse({"setup", "--line-type", "007"});
    ASSERT_TRUE(result.invocation) << result.error;
    const jxqosctl::CallOptions &c = result.invocation->call;
    EXPECT_EQ(result.invocation->mode, Mode::call);
    EXPECT_EQ(c.line_type, 7u);
    // This asks whether a name was given, not whether it is empty. A device given as "" would
    // count as given and fail here, which is the difference that the hw_dev check of the test
    // above rests on.
    EXPECT_FALSE(c.egress_dev || c.hw_dev || c.ingress_dev);
    EXPECT_EQ(c.egress_rate, 0u);
    EXPECT_EQ(c.egress_overhead, 0);
    EXPECT_TRUE(c.wan_queues.empty());
    EXPECT_FALSE(c.guest_v4 || c.guest_v6);
}

TEST(OptionsTest, MatrixFillsWhatIsNotGiven)
{
    // Only --hw-dev and --egress-rate are given beside the platform. The two other devices, the
    // ingress rate, the overhead and the queue that are checked below must come from the matrix's
    // own defaults.
    const ParseResult result =
        parse({"plan", "matrix", "--platform", "nss", "--hw-dev", "nss0", "--egress-rate", "0"});
    ASSERT_TRUE(result.invocation) << result.error;
    const jxqosctl::CallOptions &c = result.invocation->call;
    EXPECT_EQ(result.invocation->mode, Mode::matrix);
    EXPECT_EQ(c.egress_dev, "eth0");
    EXPECT_EQ(c.hw_dev, "nss0");
    EXPECT_EQ(c.ingress_dev, "ifb0");
    EXPECT_EQ(c.egress_rate, 0u);  // given as 0: kept
    // The ingress rate was left out and becomes 50000, while the egress rate given as 0 stays 0. A
    // plain setup also reads a left-out rate as 0, so the parser cannot tell the two apart by the
    // value and has to know whether the option was there.
    EXPECT_EQ(c.ingress_rate, 50000u);
    EXPECT_EQ(c.egress_overhead, 18);
    ASSERT_EQ(c.ingress_queues.size(), 1u);
    EXPECT_TRUE(c.ingress_queues[0].is_default);
}

TEST(OptionsTest, HelpAndVersionWhereverTheyStand)
{
    // The last line has a full command with its options before --help: help wins even then, and no
    // plan is made.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"plan", "--help"},
                                               {"plan", "setup", "--line-type", "1", "--help"}}) {
        const ParseResult result = parse(args);
        ASSERT_TRUE(result.invocation) << result.error;
        EXPECT_EQ(result.invocation->mode, Mode::help);
    }
    const ParseResult version = parse({"--version"});
    ASSERT_TRUE(version.invocation);
    EXPECT_EQ(version.invocation->mode, Mode::version);
}

// iproute2's habits: -j for --json, -s for the statistics, --dev as often as
// there are devices; and help for the command it follows.
TEST(OptionsTest, OperatorsHabitsAreTaken)
{
    const ParseResult status = parse({"status", "-j", "-s", "--dev", "eth0", "--dev", "ifb0"});
    ASSERT_TRUE(status.invocation) << status.error;
    EXPECT_TRUE(status.invocation->json);
    // --dev is the exception among options with a value: a second --dev adds a device, where a
    // second --timeout or --line-type is refused. The order given is kept.
    EXPECT_EQ(status.invocation->devices, (std::vector<std::string>{"eth0", "ifb0"}));
    const ParseResult timeout = parse({"verify", "--timeout", "3"});
    ASSERT_TRUE(timeout.invocation) << timeout.error;
    EXPECT_EQ(timeout.invocation->timeout_seconds, 3u);
    // Help belongs to the command and not to what follows it, so "plan setup -h" is help for plan.
    // A bare "help" names no command and leaves help_command empty.
    for (const auto &[args, command] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"verify", "--help"}, "verify"},
             {{"help", "verify"}, "verify"},
             {{"plan", "setup", "-h"}, "plan"},
             {{"status", "--dev", "eth0", "--help"}, "status"},
             {{"help"}, ""}}) {
        const ParseResult help = parse(args);
        ASSERT_TRUE(help.invocation) << help.error;
        EXPECT_EQ(help.invocation->mode, Mode::help);
        EXPECT_EQ(help.invocation->help_command, command);
    }
}

// The devices an operator names the iproute2 way: "dev IF", a bare IF, or
// --dev, mixed; an option's value is never taken for a device.
TEST(OptionsTest, DevicesAreNamedAsIproute2NamesThem)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> devices;
    };
    // The words dev and show are keywords only by their place. "show" is skipped right after the
    // command, but is a device after "dev" or after another device: "status eth0 show" names two.
    // "dev" makes the next word a device, even one called dev, as in "status -q dev dev". After
    // "--" a word with a leading dash is a device too. The values of --timeout and --format, also
    // when shortened, must not land in the list.
    const Case cases[] = {
        {{"status", "dev", "eth0"}, {"eth0"}},
        {{"status", "eth0"}, {"eth0"}},
        {{"status", "eth0", "dev", "ifb0", "--dev", "wan"}, {"eth0", "ifb0", "wan"}},
        {{"status", "--timeout", "5", "eth0"}, {"eth0"}},
        {{"status", "--dev", "dev"}, {"dev"}},
        {{"status", "-q", "dev", "dev"}, {"dev"}},
        {{"verify", "--dev", "eth0"}, {"eth0"}},
        {{"verify", "eth0"}, {"eth0"}},
        {{"verify", "dev", "eth0", "ifb0"}, {"eth0", "ifb0"}},
        {{"status", "show", "eth0"}, {"eth0"}},
        {{"status", "show", "dev", "eth0"}, {"eth0"}},
        {{"status", "dev", "show"}, {"show"}},
        {{"status", "eth0", "show"}, {"eth0", "show"}},
        {{"status", "--time", "5", "eth0"}, {"eth0"}},
        {{"status", "--form", "json", "eth0"}, {"eth0"}},
        {{"status", "-j", "--", "-eth0"}, {"-eth0"}},
        {{"verify", "setup", "--line-type", "2", "--dev", "eth0"}, {"eth0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const ParseResult parsed = parse(c.args);
        ASSERT_TRUE(parsed.invocation) << parsed.error;
        EXPECT_EQ(parsed.invocation->devices, c.devices);
    }
    const ParseResult quiet = parse({"status", "-q", "eth0"});
    ASSERT_TRUE(quiet.invocation) << quiet.error;
    EXPECT_TRUE(quiet.invocation->quiet);
    EXPECT_FALSE(quiet.invocation->json);
}

// Every spelling getopt takes, for every command: unique prefixes of
// commands and options, --opt=value, bundled and repeated flags, the flags
// before the command, and device words after the options. Each line must
// read as the plain one of its command does.
TEST(OptionsTest, EverySpellingOfALineReadsTheSame)
{
    // A command in two forms that must mean the same. The flag devices picks which set of
    // spellings is run against it: the one with JSON and a device, or the one with the timeout
    // alone.
    struct Command {
        std::vector<std::string> words;   // as typed in full
        std::vector<std::string> prefix;  // the same, shortened
        bool devices;                     // takes device words and --json
    };
    // Each prefix must fit one name alone. "se" and "stat" are used because "s" by itself may be
    // setup or status and is refused, whereas after plan an "s" can only be setup. A new command
    // or option that shares a beginning with one of these makes the short form ambiguous and
    // breaks its row.
    const Command commands[] = {
        {{"status"}, {"stat"}, true},
        {{"verify"}, {"ver"}, true},
        {{"verify", "setup", "--line-type", "2"}, {"v", "setup", "--line=2"}, true},
        {{"setup", "--line-type", "2"}, {"se", "--line", "2"}, false},
        {{"change", "--line-type", "2"}, {"ch", "--li=2"}, false},
        {{"flush", "--line-type", "2"}, {"f", "--line-t", "2"}, false},
        {{"plan", "setup", "--line-type", "2", "--check"}, {"pl", "s", "--line=2", "--ch"}, false},
    };
    // The plain line of each command adds these; each spelling says the same.
    const std::vector<std::string> plain_devices = {"--json", "--timeout", "5", "--dev", "eth1"};
    // These commands take no device, and setup, for one, refuses --json, so the timeout is all
    // that is left to spell differently.
    const std::vector<std::string> plain_call = {"--timeout", "5"};
    // Each line says the same three things: JSON, five seconds, device eth1. Some ask for JSON
    // twice, which a flag allows; --timeout stands once in each, because giving it twice is
    // refused.
    const std::vector<std::vector<std::string>> device_spellings = {
        {"-j", "--timeout=5", "eth1"},
        {"--js", "--time", "5", "dev", "eth1"},
        {"--format", "json", "--ti=5", "show", "eth1"},
        {"--form=json", "-j", "--timeout", "5", "show", "dev", "eth1"},
        {"--jso", "--json", "--timeout", "5", "--dev=eth1"},
    };
    const std::vector<std::vector<std::string>> call_spellings = {
        {"--timeout=5"}, {"--time", "5"}, {"--t=5"}};
    // Joins the three parts in order: flags before the command, the command's words, then the
    // rest. leading is a copy and serves as the buffer for the whole line.
    const auto parsed = [](std::vector<std::string> leading, std::vector<std::string> words,
                           const std::vector<std::string> &rest) {
        leading.insert(leading.end(), words.begin(), words.end());
        leading.insert(leading.end(), rest.begin(), rest.end());
        return parse(leading);
    };
    // A failed ASSERT leaves only this lambda, so the loops below go on to the next spelling. It
    // also guards the dereferences that follow, since a refused line has no invocation. Only the
    // fields listed here are compared: a spelling that sets another one needs a line for it.
    const auto same = [](const ParseResult &a, const ParseResult &b) {
        ASSERT_TRUE(a.invocation) << a.error;
        ASSERT_TRUE(b.invocation) << b.error;
        const jxqosctl::Invocation &x = *a.invocation;
        const jxqosctl::Invocation &y = *b.invocation;
        EXPECT_EQ(x.mode, y.mode);
        EXPECT_EQ(x.exported, y.exported);
        EXPECT_EQ(x.verify_from_plan, y.verify_from_plan);
        EXPECT_EQ(x.json, y.json);
        EXPECT_EQ(x.check, y.check);
        EXPECT_EQ(x.timeout_seconds, y.timeout_seconds);
        EXPECT_EQ(x.devices, y.devices);
        EXPECT_EQ(x.call.line_type, y.call.line_type);
    };
    for (const Command &c : commands) {
        const std::vector<std::string> &plain_rest = c.devices ? plain_devices : plain_call;
        const ParseResult plain = parsed({}, c.words, plain_rest);
        // Everything after this is compared with the plain line, so the test ends here if that
        // line is refused.
        ASSERT_TRUE(plain.invocation) << c.words.front() << ": " << plain.error;
        // Without this the comparisons could all pass while --timeout was dropped everywhere,
        // because both sides would then hold the same default.
        EXPECT_EQ(plain.invocation->timeout_seconds, 5u);
        for (const auto &spelling : c.devices ? device_spellings : call_spellings) {
            // Each spelling is tried after the full words and after the shortened ones: five
            // spellings for each of three device commands and three for each of four others, 54
            // comparisons in all.
            for (const auto &words : {c.words, c.prefix}) {
                SCOPED_TRACE(testing::PrintToString(words) + testing::PrintToString(spelling));
                same(parsed({}, words, spelling), plain);
            }
        }
        if (!c.devices)
            continue;
        // -j, and -s and -q where they mean something, before the command.
        SCOPED_TRACE(c.words.front() + " after -j");
        // Only flags may stand before the command; an option with a value, such as --line-type, is
        // refused there. So -j leads, and the timeout and the device follow the command.
        same(parsed({"-j"}, c.prefix, {"--timeout", "5", "eth1"}), plain);
    }
}

// status's flags, however they are given, and wherever.
TEST(OptionsTest, FlagsBundleAndRepeat)
{
    // "-ssq" is -s, -s and -q in one word. Flags may repeat and may stand on both sides of the
    // command, as in the third line.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"status", "-s", "-s", "-q", "eth1"},
                                               {"status", "-ssq", "eth1"},
                                               {"-s", "-q", "status", "-s", "eth1"},
                                               {"-sq", "stat", "--quiet", "--stats", "dev", "eth1"},
                                               {"status", "--qu", "show", "eth1"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ParseResult parsed = parse(args);
        ASSERT_TRUE(parsed.invocation) << parsed.error;
        EXPECT_EQ(parsed.invocation->mode, Mode::status);
        EXPECT_TRUE(parsed.invocation->quiet);
        // Exactly one device: neither "show" nor "dev" may be counted as one, and no flag may take
        // eth1 as its value.
        EXPECT_EQ(parsed.invocation->devices, std::vector<std::string>{"eth1"});
    }
}

// The parser's state is getopt's: a second parse must not see the first.
TEST(OptionsTest, ParsesAgainFromTheStart)
{
    // The first line is refused partway, so it leaves the parser's position inside that line. The
    // ASSERT makes sure this has happened, as the second parse would otherwise prove less.
    ASSERT_FALSE(parse({"setup", "--line-type", "x"}).invocation);
    const ParseResult second = parse({"setup", "--line-type", "3"});
    ASSERT_TRUE(second.invocation) << second.error;
    EXPECT_EQ(second.invocation->call.line_type, 3u);
}

// The binary: a refused line prints one message and exits 2, before any call.
TEST(CommandLineTest, RefusedLinesExitTwoWithOneMessage)
{
    // The messages are written out in full, with the prefix and the newline, as they must appear
    // on the error stream. In the first case a valid --egress-dev comes before the bad rate, and
    // still nothing is printed to standard output.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"setup", "--egress-dev", "eth0", "--egress-rate", "-5"},
         "jxqosctl: --egress-rate: '-5' is negative\n"},
        {{"plan", "setup", "--platform", "x86"},
         "jxqosctl: --platform: 'x86' is not a platform (generic, airoha, brcm, dakota, grx, "
         "isisc, nss, ppe, rev_a, rev_b, rev_c)\n"},
        {{"flush", "--bogus"}, "jxqosctl: unknown option '--bogus'\n"},
        {{"plan", "setup", "--wan-queue", "id=1"},
         "jxqosctl: --wan-queue: 'id=1' lacks prio (id=N,prio=N,weight=N[,aqm][,default])\n"},
    };
    for (const auto &[args, message] : cases) {
        const ctltest::ToolRun run = ctltest::run_jxqosctl(args);
        EXPECT_EQ(run.exit_code, 2) << message;
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }  // Asked for JSON, the same refusal is a document too.
    // However the line spells it, and wherever the refusal stands.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"status", "--json", "--watch", "0"},
             {"verify", "-j", "--bogus"},
             {"plan", "setup", "--format", "json", "--platform", "x86"},
             {"status", "-sj", "--bogus"},
             {"status", "--jso", "--bogus"},
             {"verify", "--js", "--dev"},
             {"status", "--format=json", "--bogus"},
             {"-j", "status", "--bogus"},
             {"status", "--bogus", "--json"},
             {"stauts", "-j"},
             {"setup", "--line-type", "x", "--form", "json"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ctltest::ToolRun run = ctltest::run_jxqosctl(args);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.starts_with("{\n  \"error\": \"")) << run.out;
        // The JSON must hold the same message as the error stream, less its frame: "jxqosctl: " is
        // 10 characters and the newline one more, hence size() - 11. For "unknown option
        // '--bogus'" that is 35 - 11 = 24. The plain search works because these messages have only
        // single quotes, which JSON does not escape.
        EXPECT_NE(run.out.find(run.err.substr(10, run.err.size() - 11)), std::string::npos)
            << run.out << run.err;
        // The closing brace in the pattern shows that exit_code is the last member and that the
        // document is complete.
        EXPECT_NE(run.out.find("\"exit_code\": 2\n}"), std::string::npos) << run.out;
    }
}

TEST(CommandLineTest, HelpFitsOneScreen)
{
    const ctltest::ToolRun run = ctltest::run_jxqosctl({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = ctltest::lines_of(run.out);
    // 24 lines of 80 columns is the classic terminal. The width below is counted in bytes, so a
    // character outside ASCII would count more than once.
    EXPECT_LE(lines.size(), 24u);
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), 80u) << line;
    // Comparing two truth values checks both ways: a tool that plans must list this line, and one
    // that does not must leave it out.
    EXPECT_EQ(run.out.find("plan matrix --platform NAME") != std::string::npos,
              ctltest::kToolPlans);
    EXPECT_EQ(run.err, "");
}

TEST(CommandLineTest, VersionIsTheProjects)
{
    const ctltest::ToolRun run = ctltest::run_jxqosctl({"--version"});
    EXPECT_EQ(run.exit_code, 0);
    // The compiler joins the three pieces, so JXQOS_PROJECT_VERSION must be defined as a quoted
    // string and not as a bare number.
    EXPECT_EQ(run.out, "jxqosctl " JXQOS_PROJECT_VERSION "\n");
}

}  // namespace
