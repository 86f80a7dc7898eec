// Every tc line the library can write and every command line it can run,
// as shapes with typed fields; a line that fits none is a fault.
#ifndef JXQOS_TESTS_FUZZ_LINE_SHAPES_H
#define JXQOS_TESTS_FUZZ_LINE_SHAPES_H

#include <string>
#include <string_view>

namespace shapes {

// A device name that may stand in a tc line, written here afresh rather
// than taken from the library: the kernel's rule (1 to 15 bytes, not "." or
// "..", no '/', ':', white space or other control character) and none of the
// bytes tc's batch reader interprets ('#' starts a comment, quotes join
// words, a backslash before the line feed joins lines).
bool batch_safe_device_name(std::string_view name);

struct Line {
    bool ok = false;
    std::string cmd;  // the second word: add, change or del
    std::string dev;  // the device the line names
};

// One line of a batch script, without its line feed.
Line match_script_line(std::string_view line);

// What is wrong with a batch script written for the given path, or "" when
// every line has a known shape, names the script's own device and carries
// the command word of its kind of script, and the text ends with a line feed.
std::string check_script(std::string_view path, std::string_view text);

// What is wrong with a command line given to system_no_sh, or "".
std::string check_command(std::string_view cmdline);

}  // namespace shapes

#endif
