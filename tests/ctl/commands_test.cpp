// SPDX-License-Identifier: MIT
// The command table against everything that describes the command line: the
// parser's options, each command's help, the manual page and the bash
// completion. An option missing from any of them fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/table.h"
#include "device_lock.h"
#include "options.h"
#include "tc_script.h"
#include "tool_run.h"

#ifndef JXQOSCTL_SOURCE_DIR
#error "the build sets JXQOSCTL_SOURCE_DIR"
#endif

namespace {

using jxqosctl::CommandDoc;

// A file that cannot be opened gives an empty string, which the caller has to check for.
std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a manual page section from its heading to the next heading.
std::string man_section(const std::string &man, const std::string &heading)
{
    // Returns "" when the heading is absent. The end is searched after the heading and matches
    // both .SH and .SS, so a .SH section stops at its first subsection.
    const size_t at = man.find(heading);
    if (at == std::string::npos)
        return "";
    size_t end = man.find("\n.S", at + heading.size());
    return man.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Text as a manual page writes it: each hyphen as roff's minus sign.
std::string man_text(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

std::string man_option(const std::string &name) { return man_text("--" + name); }

std::set<std::string> call_options()
{
    const CommandDoc *setup = jxqosctl::find_command("setup");
    std::set<std::string> out(setup->options.begin(), setup->options.end());
    out.erase("help");
    out.erase("timeout");  // the tool's own bound on tc, not a value of the call
    return out;
}

TEST(CommandTable, EveryParsedOptionIsDocumentedAndTakenBySomeCommand)
{
    // Three sets must be equal: the options documented, those parsed, and those that some command
    // takes. Equality catches a leftover as well as an omission.
    std::set<std::string> documented;
    for (const jxqosctl::OptionDoc &o : jxqosctl::option_docs())
        documented.insert(o.name);
    const std::vector<std::string> parsed = jxqosctl::long_option_names();
    EXPECT_EQ(std::set<std::string>(parsed.begin(), parsed.end()), documented);
    // Seeded by hand because --version belongs to the tool itself and not to a command.
    std::set<std::string> taken = {"version"};
    for (const CommandDoc &c : jxqosctl::command_docs())
        taken.insert(c.options.begin(), c.options.end());
    EXPECT_EQ(taken, documented);
}

// Both manual pages name every file the library keeps under /var: each
// script kind by its suffix, the lock, and the two names it makes beside them.
TEST(CommandTable, TheManualPagesNameEveryFileUnderVar)
{
    std::vector<std::string> files = {
        man_text("/var/tc-DEV.lock"),
        man_text(std::string("/var/tc-DEV") + jxqos::kScriptTempSuffix),
        man_text(std::string("/var/tc-DEV") + jxqos::kLockTempSuffix)};
    for (size_t kind = 0; kind < jxqos::kScriptKindCount; ++kind)
        files.push_back(man_text(std::string("/var/tc-DEV") +
                                 jxqos::script_suffix(static_cast<jxqos::ScriptKind>(kind))));
    for (const char *page :
         {JXQOSCTL_SOURCE_DIR "/jxqosctl.1", JXQOSCTL_SOURCE_DIR "/../../docs/jxqos.3"}) {
        SCOPED_TRACE(page);
        const std::string section = man_section(read_text(page), ".SH FILES");
        ASSERT_FALSE(section.empty());
        for (const std::string &file : files)
            EXPECT_NE(section.find(file), std::string::npos) << file;
    }
}

TEST(CommandTable, EachCommandsHelpListsItsOptions)
{
    for (const CommandDoc &c : jxqosctl::command_docs()) {
        SCOPED_TRACE(c.name);
        if (!ctltest::kToolPlans && std::string(c.name) == "plan")
            continue;  // the router's build says it has no plan instead
        const ctltest::ToolRun help = ctltest::run_jxqosctl({"help", c.name});
        EXPECT_EQ(help.exit_code, 0) << help.err;
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: jxqosctl ") + c.synopsis + "\n"))
            << help.out;
        for (const char *option : c.options)
            EXPECT_NE(help.out.find(std::string("--") + option + ""), std::string::npos) << option;
        for (const std::string &line : ctltest::lines_of(help.out))
            EXPECT_LE(line.size(), 80u) << line;
        if (std::string(c.name) != "help") {
            const ctltest::ToolRun own = ctltest::run_jxqosctl({c.name, "--help"});
            EXPECT_EQ(own.out, help.out);
        }
    }
}

TEST(CommandTable, TheManualPageNamesEveryCommandAndOption)
{
    const std::string man = read_text(JXQOSCTL_SOURCE_DIR "/jxqosctl.1");
    // read_text gives "" for a missing page, which would otherwise show up as a failure for each
    // option.
    ASSERT_FALSE(man.empty());
    const std::string call = man_section(man, ".SH CALL OPTIONS");
    for (const CommandDoc &c : jxqosctl::command_docs()) {
        SCOPED_TRACE(c.name);
        // The heading is matched without its closing quote, so arguments may follow the command's
        // name in it.
        const std::string section = man_section(man, std::string(".SS \"jxqosctl ") + c.name);
        ASSERT_FALSE(section.empty());
        for (const char *option : c.options) {
            // A call option is looked up in the shared section and any other in the command's own.
            // Both operands are lvalues of one type, so the reference binds to an existing string
            // without a copy.
            const std::string &where = call_options().contains(option) ? call : section;
            EXPECT_NE(where.find(man_option(option)), std::string::npos) << option;
        }
    }
    for (const char *code : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n"})
        EXPECT_NE(man_section(man, ".SH EXIT STATUS").find(code), std::string::npos) << code;
}

// help status names every state status prints.
TEST(CommandTable, StatusHelpNamesEveryState)
{
    const ctltest::ToolRun help = ctltest::run_jxqosctl({"help", "status"});
    std::string text = help.out;
    std::replace(text.begin(), text.end(), '\n', ' ');
    for (const char *state :
         {"shaped", "partial", "drifted", "not shaped", "no scripts", "unknown"})
        EXPECT_NE(text.find(state), std::string::npos) << state;
}

// The manual's examples: a flush or setup that repairs the example's setup
// names every device it shaped, or it repairs half of it.
TEST(CommandTable, TheManualsRepairsCoverEveryDeviceOfTheSetup)
{
    const std::string roff =
        man_section(read_text(JXQOSCTL_SOURCE_DIR "/jxqosctl.1"), ".SH EXAMPLES");
    // One command a line: continuations joined, roff's minus as '-' (copied
    // rather than replaced in place, which GCC 12's -O3 takes for an overlap).
    std::string examples;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff.compare(i, 3, "\\e\n") == 0) {
            examples += ' ';
            i += 2;
        } else if (roff.compare(i, 2, "\\-") == 0) {
            examples += '-';
            i += 1;
        } else {
            examples += roff[i];
        }
    }
    const auto devices_of = [](const std::string &line) {
        std::vector<std::string> out;
        std::istringstream words(line);
        for (std::string word, value; words >> word;) {
            if (word.ends_with("-dev") && words >> value)
                out.push_back(word + " " + value);
        }
        return out;
    };
    std::vector<std::string> shaped;
    size_t repairs = 0;
    std::istringstream lines(examples);
    for (std::string line; std::getline(lines, line);) {
        const bool setup = line.find("jxqosctl setup ") != std::string::npos;
        if (!setup && line.find("jxqosctl flush ") == std::string::npos)
            continue;
        if (shaped.empty()) {
            shaped = devices_of(line);
            continue;
        }
        ++repairs;
        EXPECT_EQ(devices_of(line), shaped) << line;
    }
    EXPECT_GE(repairs, 2u);
}

// The parser runs every command and form of the table, and each takes
// --help as the command's.
TEST(CommandTable, TheParserRunsEveryFormOfTheTable)
{
    for (const CommandDoc &c : jxqosctl::command_docs()) {
        if (std::string(c.name) == "help")
            continue;
        std::vector<std::string> forms;
        if (!c.form_required)
            forms.emplace_back("");
        for (const jxqosctl::FormDoc &f : c.forms)
            forms.emplace_back(f.word);
        for (const std::string &form : forms) {
            SCOPED_TRACE(std::string(c.name) + " " + form);
            std::vector<const char *> argv = {"jxqosctl", c.name};
            if (!form.empty())
                argv.push_back(form.c_str());
            argv.push_back("--help");
            const jxqosctl::ParseResult parsed =
                jxqosctl::parse_command_line(static_cast<int>(argv.size()), argv.data());
            ASSERT_TRUE(parsed.invocation) << parsed.error;
            EXPECT_EQ(parsed.invocation->help_command, c.name);
        }
    }
}

// What the completion offers after "jxqosctl WORDS... CURRENT", run in bash
// with the system's bash-completion loaded.
std::set<std::string> completion_of_word(const std::vector<std::string> &words,
                                         const std::string &current)
{
    std::string list = "jxqosctl";
    for (const std::string &w : words)
        list += " " + w;
    const std::string typed = list + " " + current;
    const std::string script =
        "source /usr/share/bash-completion/bash_completion 2>/dev/null; source " +
        std::string(JXQOSCTL_SOURCE_DIR "/jxqosctl.bash") + "; COMP_WORDS=(" + list + " '" +
        current + "'); COMP_CWORD=" + std::to_string(words.size() + 1) + "; COMP_LINE='" + typed +
        "'; COMP_POINT=${#COMP_LINE}; _jxqosctl; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const std::string path = "/tmp/jxqosctl-completion-" + std::to_string(getpid()) + ".sh";
    std::ofstream(path) << script;
    FILE *out = popen(("bash " + path).c_str(), "r");
    std::set<std::string> offered;
    char line[256];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
        std::string word(line);
        while (!word.empty() && word.back() == '\n')
            word.pop_back();
        if (!word.empty())
            offered.insert(word);
    }
    if (out != nullptr)
        pclose(out);
    std::remove(path.c_str());
    return offered;
}

std::set<std::string> completion(const std::vector<std::string> &words)
{
    return completion_of_word(words, "--");
}

TEST(CommandTable, TheBashCompletionOffersEachCommandsOptions)
{
    if (!std::ifstream("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed";
    for (const CommandDoc &c : jxqosctl::command_docs()) {
        if (std::string(c.name) == "help")
            continue;
        // Each form of the command, and the command alone where it stands so.
        std::vector<const char *> forms;
        if (!c.form_required)
            forms.push_back("");
        for (const jxqosctl::FormDoc &f : c.forms)
            forms.push_back(f.word);
        for (const char *form : forms) {
            SCOPED_TRACE(std::string(c.name) + " " + form);
            std::vector<std::string> words = {c.name};
            if (*form != '\0')
                words.emplace_back(form);
            std::set<std::string> expected;
            for (const char *option : jxqosctl::options_of(c, form))
                expected.insert(std::string("--") + option);
            EXPECT_EQ(completion(words), expected);
        }
    }
}

// The word after a command that has forms: the completion offers each.
TEST(CommandTable, TheBashCompletionOffersEachForm)
{
    if (!std::ifstream("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed";
    for (const char *command : {"plan", "verify"}) {
        SCOPED_TRACE(command);
        const std::set<std::string> offered = completion_of_word({command}, "");
        for (const jxqosctl::FormDoc &f : jxqosctl::find_command(command)->forms)
            EXPECT_TRUE(offered.contains(f.word)) << f.word;
    }
}

// Where the tool reads a device word, the completion offers devices: after
// "dev" and in a bare word's place, for the commands that take them, however
// the command is spelt; never after the options of a command that takes none.
TEST(CommandTable, TheBashCompletionOffersDevicesWhereTheToolReadsThem)
{
    if (!std::ifstream("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed";
    std::set<std::string> devices;
    FILE *ls = popen("ls /sys/class/net", "r");
    char name[256];
    while (ls != nullptr && std::fgets(name, sizeof name, ls) != nullptr)
        devices.insert(std::string(name, std::strcspn(name, "\n")));
    if (ls != nullptr)
        pclose(ls);
    ASSERT_FALSE(devices.empty());
    std::set<std::string> bare = devices;
    bare.insert("dev");
    const std::vector<std::pair<std::vector<std::string>, std::set<std::string>>> cases = {
        {{"status", "dev"}, devices},
        {{"-j", "stat", "-s", "dev"}, devices},
        {{"verify", "--timeout", "3", "dev"}, devices},
        {{"verify", "setup", "--line-type", "2", "dev"}, devices},
        {{"status", "--json"}, bare},
        {{"status", "dev", "eth9"}, bare},
    };
    for (const auto &[words, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_EQ(completion_of_word(words, ""), expected);
    }
    for (const std::vector<std::string> &words :
         {std::vector<std::string>{"setup", "dev"}, {"plan", "setup", "dev"}}) {
        for (const std::string &offered : completion_of_word(words, ""))
            EXPECT_FALSE(devices.contains(offered)) << words.front() << ": " << offered;
    }
}

}  // namespace
