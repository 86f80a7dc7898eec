// SPDX-License-Identifier: MIT
#include "result_text.h"

#include <sys/wait.h>

#include <cstring>

#include "results.h"

namespace jxqosctl {
namespace {

struct Meaning {
    int result;
    const char *text;
};

// The library's own codes, from its header, with what each stands for there.
constexpr Meaning kMeanings[] = {
    {0, "success"},
    {jxqos::kNoEntry, "line type above 11, or no platform entry for it"},
    {jxqos::kInterrupted, "a teardown command was ended by a signal"},
    {jxqos::kIoError, "a script did not reach its file whole"},
    {jxqos::kNoMemory, "no memory for a queue entry"},
    {jxqos::kUntrusted, "others may rename or remove files in /var"},
    {jxqos::kBadVariant, "a variant above 3"},
    {jxqos::kBusy, "another process held the device's scripts too long"},
    {jxqos::kNoScript, "a script file cannot be opened"},
    {jxqos::kInvalid, "an invalid value or a refused line"},
};

}  // namespace

std::string result_text(int result, bool exit_code)
{
    std::string out = std::to_string(result) + " (";
    for (const Meaning &m : kMeanings) {
        if (m.result == result)
            return out + m.text + ")";
    }
    // Any other negative result is the negated errno the library stands for.
    if (result < 0)
        return out + std::strerror(-result) + ")";
    if (exit_code)
        return out + "tc exited " + std::to_string(result) + ")";
    // A positive result is tc's raw wait status.
    const int status = result;
    if (WIFEXITED(status))
        return out + "tc exited " + std::to_string(WEXITSTATUS(status)) + ")";
    if (WIFSIGNALED(status))
        return out + "tc ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return out + "tc's wait status)";
}

std::string returned_text(int result, bool exit_code)
{
    return result == 0 ? "0" : result_text(result, exit_code);
}

}  // namespace jxqosctl
