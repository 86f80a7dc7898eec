// SPDX-License-Identifier: MIT
#include "logger.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "plan/frames.h"
#include "tzocsock/tzocsock.h"
#include "watch.h"

namespace jxqosctl {
namespace {

// State for the whole process: clogger__err consults it on each call, and when both setters below
// have been used, capture wins over reporting.
int record_count = 0;
int capture_fd = -1;
bool reported = false;

using LoggerFn = void (*)(int, const char *, const char *, int, const char *, ...);

}  // namespace

int logged_records() { return record_count; }

void capture_records(int fd) { capture_fd = fd; }

void report_records() { reported = true; }

}  // namespace jxqosctl

// Exported from the executable (see exports.list), so the dynamic linker binds
// the library's calls here; the platform's logger is the next definition.
extern "C" void clogger__err(int level, const char *file, const char *func, int line,
                             const char *fmt, ...)
{
    using namespace jxqosctl;
    ++record_count;

    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, ap);
    const int length = std::vsnprintf(nullptr, 0, fmt, ap);
    // A formatting error gives a negative length; the record then goes on with an empty message.
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(message.data(), message.size() + 1, fmt, again);
    va_end(again);
    va_end(ap);

    watch_record(
        {message, file != nullptr ? file : "", std::to_string(line), func != nullptr ? func : ""});
    if (capture_fd >= 0) {
        const std::string line_text = std::to_string(line);
        write_frame(capture_fd, kFrameLog,
                    {message, file != nullptr ? file : "", line_text, func != nullptr ? func : ""});
        return;
    }
    // RTLD_NEXT skips the executable's own definition, which would otherwise call itself without
    // end.
    static const auto platform_logger =
        reinterpret_cast<LoggerFn>(dlsym(RTLD_NEXT, "clogger__err"));
    // If either descriptor cannot be had, stderr stays as it is and the record is still passed on.
    const int quiet = reported ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const int saved = quiet >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (saved >= 0) {
        // Text buffered earlier must reach the real stderr before descriptor 2 is switched.
        std::fflush(stderr);
        dup2(quiet, STDERR_FILENO);
    }
    // The message is already formatted, so it goes through "%s" lest a percent sign in it be read
    // as a conversion.
    if (platform_logger != nullptr)
        platform_logger(level, file, func, line, "%s", message.c_str());
    else if (!reported)
        std::fprintf(stderr, "%s (%s:%d %s)\n", message.c_str(), file, line, func);
    if (saved >= 0) {
        // Flushed before the restore, so that buffered echo ends in /dev/null.
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (quiet >= 0)
        close(quiet);
}
