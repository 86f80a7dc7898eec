/* SPDX-License-Identifier: MIT */
// The command table of jxqosctl: each command with its synopsis, what it
// does, and the options it takes, each option with its value and meaning.
// The parser checks options against it; help, the man page and the bash
// completion are held against it by the tests.
#ifndef JXQOSCTL_COMMANDS_H
#define JXQOSCTL_COMMANDS_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jxqosctl {

// Long option names, without "--".
using Names = std::span<const char *const>;

struct OptionDoc {
    const char *name;   // long name, without "--"
    char short_name;    // 0 for none
    const char *value;  // "N", "IF", ... or nullptr for a flag
    const char *help;
};

// A word that may follow a command and what the command then takes:
// "plan matrix" takes fewer options than "plan setup".
struct FormDoc {
    const char *word;
    Names options;  // empty: the command's own
};

struct CommandDoc {
    const char *name;
    const char *synopsis;  // after "jxqosctl "
    const char *summary;
    Names options;                   // in the order help lists them
    std::span<const FormDoc> forms;  // the words that may follow the command
    bool form_required;              // plan needs one; verify stands alone too
    // Words after the options name devices, as iproute2 takes them: "IF",
    // "dev IF", and "show" before them.
    bool takes_devices;
};

std::span<const OptionDoc> option_docs();
std::span<const CommandDoc> command_docs();
const CommandDoc *find_command(std::string_view name);

// The word of candidates that given names: the one it equals, else the one
// it is a prefix of. word is null when none or several fit; then ambiguous
// lists the several ("setup, status").
struct WordMatch {
    const char *word = nullptr;
    std::string ambiguous;
};
WordMatch match_word(std::string_view given, Names candidates);
// The command a word names, by its name or a unique prefix of it.
WordMatch match_command(std::string_view given);
const OptionDoc *find_option(std::string_view name);
// form: the word after the command ("matrix"), or "" for none.
Names options_of(const CommandDoc &command, std::string_view form);
bool command_takes(std::string_view command, std::string_view form, std::string_view option);

// `jxqosctl help COMMAND` and `jxqosctl COMMAND --help`.
std::string command_help(const CommandDoc &command);

// " (did you mean WORD?)" for the candidate nearest to given, when one is
// near enough to be a slip of the keyboard; "" otherwise.
std::string did_you_mean(std::string_view given, const std::vector<std::string> &candidates);

}  // namespace jxqosctl

#endif
