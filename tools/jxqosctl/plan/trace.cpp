// SPDX-License-Identifier: MIT
// What a plan's capture stream says about each call.
#include <algorithm>
#include <charconv>
#include <map>

#include "plan/frames.h"
#include "plan/plan.h"
#include "plan/trace.h"

namespace jxqosctl {

// The script path when tc was started with exactly the two arguments "-batch" and a path, and an
// empty string for every other command line. ran_scripts() and not_run() take empty to mean that
// the run was no script.
std::string TcRun::batch_path() const
{
    return args.size() == 2 && args[0] == "-batch" ? args[1] : std::string();
}

// Log records share the steps list with tc runs and stray text, so they are counted by variant
// type.
int CallTrace::records() const
{
    int count = 0;
    for (const Step &step : steps)
        count += std::holds_alternative<LogRecord>(step) ? 1 : 0;
    return count;
}

std::vector<FileLeft> CallTrace::not_run() const
{
    // A later run of the same path replaces the earlier one, so each file is judged by its last
    // run. The pointers refer into steps, which this method leaves alone.
    std::map<std::string, const TcRun *> last_run;
    for (const Step &step : steps) {
        if (const auto *run = std::get_if<TcRun>(&step); run && !run->batch_path().empty())
            last_run[run->batch_path()] = run;
    }
    std::vector<FileLeft> left;
    for (const FileLeft &file : files) {
        const auto found = last_run.find(file.path);
        // A file counts as run only if its last run's script was read and equals the text left
        // behind. One that ran as "A" and was then rewritten to "B" is therefore listed.
        if (found == last_run.end() || !found->second->script_read ||
            found->second->script != file.text)
            left.push_back(file);
    }
    return left;
}

std::vector<std::string> words_of(std::string_view line)
{
    std::vector<std::string> words;
    while (!line.empty()) {
        const size_t blank = line.find(' ');
        // A blank at position 0 gives no word, so a run of blanks adds no empty ones: "a  b"
        // yields "a", then nothing for " b", then "b".
        if (blank != 0)
            words.emplace_back(line.substr(0, blank));
        // The last word has no blank after it. Going on would wrap npos + 1 to 0, remove nothing
        // and loop forever.
        if (blank == std::string_view::npos)
            break;
        line.remove_prefix(blank + 1);
    }
    return words;
}

bool CallTrace::ran_scripts() const
{
    return std::any_of(steps.begin(), steps.end(), [](const Step &step) {
        const auto *run = std::get_if<TcRun>(&step);
        return run != nullptr && !run->batch_path().empty();
    });
}

int CallTrace::exit_status() const
{
    // A call without a result counts as failed, and so does one that returned 0 but logged a
    // record.
    bool failed = !result || *result != 0 || records() != 0;
    for (int add : wan_queue_results)
        failed = failed || add != 0;
    for (int add : ingress_queue_results)
        failed = failed || add != 0;
    return failed ? kExitFailed : kExitOk;
}

namespace {

std::optional<long> to_number(const std::string &text)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" stops early and an empty text fails to parse, and
    // both give nullopt.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

PlanRun assemble_plan(const std::vector<Frame> &frames, size_t call_count)
{
    PlanRun plan;
    // Sized once before the loop, because current points into this vector and a later resize could
    // leave it dangling. A call without frames keeps its default trace.
    plan.calls.resize(call_count);
    CallTrace *current = nullptr;
    for (const Frame &frame : frames) {
        const auto &f = frame.fields;
        switch (frame.type) {
        case kFrameNoNamespace:
            // A malformed frame still sets a value, so the missing namespace is not lost.
            plan.no_namespace = f.size() == 1 ? f[0] : std::string("unknown");
            break;
        case kFrameBegin: {
            // Frames carry no call number of their own; they belong to the call of the latest
            // begin frame. An index that is unreadable or out of range clears current, and the
            // cases below then drop their frames.
            const auto index = f.size() == 1 ? to_number(f[0]) : std::nullopt;
            current = index && *index >= 0 && static_cast<size_t>(*index) < call_count
                          ? &plan.calls[static_cast<size_t>(*index)]
                          : nullptr;
            break;
        }
        case kFrameText:
            // Text from before the first call belongs with that call.
            if (current == nullptr && call_count > 0 && !plan.no_namespace)
                current = &plan.calls.front();
            if (current != nullptr && !f.empty())
                current->steps.emplace_back(StrayText{f[0]});
            break;
        case kFrameTc:
            if (current != nullptr && f.size() >= 2) {
                TcRun run;
                // The last two fields are the read flag and the script text, and everything before
                // them is an argument. The size check above keeps end() - 2 inside the vector.
                run.args.assign(f.begin(), f.end() - 2);
                run.script_read = f[f.size() - 2] == "1";
                run.script = f.back();
                current->steps.emplace_back(std::move(run));
            }
            break;
        case kFrameLog:
            if (current != nullptr && f.size() == 4)
                current->steps.emplace_back(LogRecord{f[0], f[1], f[2], f[3]});
            break;
        case kFrameQueueAdd:
            if (current != nullptr && f.size() == 2) {
                auto &results =
                    f[0] == "wan" ? current->wan_queue_results : current->ingress_queue_results;
                // An unreadable number becomes -1, which exit_status() counts as a failure.
                results.push_back(static_cast<int>(to_number(f[1]).value_or(-1)));
            }
            break;
        case kFrameResult:
            if (current != nullptr && f.size() == 1)
                current->result = static_cast<int>(to_number(f[0]).value_or(-1));
            break;
        case kFrameFile:
            if (current != nullptr && f.size() == 2)
                current->files.push_back(FileLeft{f[0], f[1]});
            break;
        case kFrameAbnormal:
            if (current != nullptr && f.size() == 1)
                current->abnormal = f[0];
            break;
        default:
            break;
        }
    }
    return plan;
}

}  // namespace jxqosctl
