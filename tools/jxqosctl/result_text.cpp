// SPDX-License-Identifier: MIT
#include "result_text.h"

#include <sys/wait.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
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
    {jxqos::kInvalid, "invalid value"},
    // The platform's runner, passed on: no tc could be started.
    {-1, "could not start tc"},
};

// The runner's child exits 127 when it cannot start tc.
constexpr int kCannotStart = 127;

std::string exit_meaning(int code)
{
    return code == kCannotStart ? "could not start tc" : "tc exited " + std::to_string(code);
}

}  // namespace

std::string result_text(int result, bool exit_code)
{
    std::string out = std::to_string(result) + " (";
    for (const Meaning &m : kMeanings) {
        if (m.result == result)
            return out + m.text + ")";
    }
    // Any other negative result is the negated errno the library stands for;
    // a positive one is tc's raw wait status.
    if (result < 0)
        return out + std::strerror(-result) + ")";
    return out + (exit_code ? exit_meaning(result) : status_meaning(result)) + ")";
}

std::string status_meaning(int status)
{
    // The runner answers a negative value when it cannot start the program.
    if (status < 0)
        return "could not start tc";
    if (WIFEXITED(status))
        return exit_meaning(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "tc killed by signal " + std::to_string(WTERMSIG(status));
    return "tc's wait status";
}

std::string returned_text(int result, bool exit_code)
{
    return result == 0 ? "0" : result_text(result, exit_code);
}

}  // namespace jxqosctl

namespace jxqosctl {

std::string decoded_record(const std::string &message, bool exit_code)
{
    // The library's records end in "failed: (RESULT)".
    const size_t open = message.rfind('(');
    if (open == std::string::npos || !message.ends_with(')'))
        return message;
    const std::string number = message.substr(open + 1, message.size() - open - 2);
    int result = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
        return message;
    return message.substr(0, open) + result_text(result, exit_code);
}

}  // namespace jxqosctl

namespace jxqosctl {
namespace {

[[gnu::format(printf, 1, 2)]] std::string formatted(const char *format, ...)
{
    char text[112];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

// The ingress split's refusals, in the order it checks them.
std::optional<std::string> ingress_split_refusal(const CallOptions &call, bool ingress)
{
    const uint32_t rate = ingress ? call.ingress_rate : call.egress_rate;
    const int32_t overhead = ingress ? call.ingress_overhead : call.egress_overhead;
    constexpr uint32_t kMinRate = 2;  // its guest class alone takes 1 kbit/s
    if (overhead < 0)
        return formatted("the ingress split takes no negative overhead (%d given)", overhead);
    if (call.ingress_queues.empty())
        return std::string("the ingress split needs at least one ingress queue (none given)");
    // The default's id is the last one added as default (0 before any); its
    // share is the weight of the last queue of that id.
    uint32_t default_id = 0;
    for (const QueueSpec &q : call.ingress_queues) {
        if (q.is_default)
            default_id = q.id;
    }
    const QueueSpec *default_queue = nullptr;
    for (const QueueSpec &q : call.ingress_queues) {
        if (q.id == default_id)
            default_queue = &q;
    }
    if (default_queue == nullptr)
        return std::string("the ingress split needs a default ingress queue (none is default)");
    if (default_queue->weight < 1 || default_queue->weight > 100)
        return formatted(
            "the ingress split needs a default ingress queue of weight 1-100 "
            "(%u given)",
            default_queue->weight);
    static_assert(kMinRate == 2);
    if (rate < kMinRate)
        return formatted("the ingress split needs a rate of at least 2 kbit/s (%u given)", rate);
    return std::nullopt;
}

struct ValueRefusal {
    const char *operation;
    std::optional<std::string> (*why)(const CallOptions &, bool ingress);
};

constexpr ValueRefusal kValueRefusals[] = {
    {"ingress_split_setup", ingress_split_refusal},
    {"ingress_split_change", ingress_split_refusal},
};

}  // namespace

std::optional<std::string> refused_value(std::string_view operation, const CallOptions &call,
                                         bool ingress)
{
    for (const ValueRefusal &r : kValueRefusals) {
        if (operation == r.operation)
            return r.why(call, ingress);
    }
    return std::nullopt;
}

std::string record_text(const std::string &message, bool exit_code,
                        const std::optional<std::string> &refused)
{
    std::string decoded = decoded_record(message, exit_code);
    const std::string invalid = result_text(jxqos::kInvalid);
    if (!refused || !decoded.ends_with(": " + invalid))
        return decoded;
    return decoded.substr(0, decoded.size() - invalid.size()) + *refused + ": " + invalid;
}

}  // namespace jxqosctl
