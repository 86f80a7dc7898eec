// SPDX-License-Identifier: MIT
// The bounds of the library's own text: format_text never writes past its
// buffer, a script's buffer takes lines up to its last byte, a stream started
// anew forgets its last script, and a script never opened runs nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "results.h"
#include "tc_script.h"
#include "unit_support.h"

namespace {

using namespace jxqos;

class ScriptBufferTest : public unit::LibraryTest {};

// Each case formats text into the first size bytes of a guarded array: what
// fits is stored with its terminating zero, the length of the whole text is
// returned, and no byte beyond size changes.
TEST_F(ScriptBufferTest, FormatTextStaysInItsBuffer)
{
    struct Case {
        std::size_t size;
        const char *text;
        const char *stored;
    };
    const Case cases[] = {
        {8, "0123456789", "0123456"},
        {8, "0123456", "0123456"},
        {8, "012345", "012345"},
        {8, "01234567", "0123456"},
        {1, "abc", ""},
        {2, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::array<char, 16> guarded;
        guarded.fill('#');
        EXPECT_EQ(format_text(guarded.data(), c.size, "%s", c.text),
                  static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(guarded.data(), c.stored);
        for (std::size_t i = c.size; i < guarded.size(); ++i)
            EXPECT_EQ(guarded[i], '#') << "byte " << i;
    }
    std::array<char, 4> untouched{'#', '#', '#', '#'};
    EXPECT_EQ(format_text(untouched.data(), 0, "%s", "abc"), -1);
    EXPECT_EQ(untouched, (std::array<char, 4>{'#', '#', '#', '#'}));
}

// Lines that fill the buffer to its last byte are a whole script, the one
// after them starts the buffer anew, and the file holds every line once.
TEST_F(ScriptBufferTest, LinesFillingTheBufferExactlyAreWritten)
{
    const std::string line(63, 'x');  // 64 bytes with its newline
    static_assert(kScriptBufferSize % 64 == 0);
    const auto lines = kScriptBufferSize / 64 + 1;
    const unit::Written w = unit::capture([&](ScriptStream *s) {
        for (std::size_t i = 0; i < lines; ++i) {
            if (script_printf(s, "%s\n", line.c_str()) != 64)
                return -1;
        }
        return 0;
    });
    EXPECT_EQ(w.result, 0);
    std::string expected;
    for (std::size_t i = 0; i < lines; ++i)
        expected += line + "\n";
    EXPECT_EQ(w.text, expected);
}

// A stream started on a new file forgets the failure, the buffered lines and
// the count of the file before.
TEST_F(ScriptBufferTest, AStreamStartedAnewForgetsItsLastFile)
{
    unit::FailedStream failed;
    ScriptStream *s = failed.get();
    const int fd = memfd_create("script", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    s->start(fd);
    EXPECT_EQ(s->written(), 0);
    EXPECT_EQ(script_printf(s, "qdisc del dev eth0 root\n"), 24);
    EXPECT_EQ(s->flush(), 0);
    EXPECT_EQ(s->written(), 24);
    std::string text(24, '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), 24);
    EXPECT_EQ(text, "qdisc del dev eth0 root\n");
    EXPECT_EQ(script_printf(s, "qdisc del dev eth1 root\n"), 24);  // buffered, not written
    const int next = memfd_create("next", MFD_CLOEXEC);
    ASSERT_GE(next, 0);
    s->start(next);
    EXPECT_EQ(s->written(), 0);
    EXPECT_EQ(s->flush(), 0);
    EXPECT_EQ(s->written(), 0) << "nothing of the last script goes to the next file";
    struct stat st {};
    EXPECT_TRUE(fstat(next, &st) == 0 && st.st_size == 0);
    close(next);
    close(fd);
}

// A write that a signal interrupts before any byte went into a full socket
// is made again: the reader gets every byte once, in order.
TEST_F(ScriptBufferTest, AnInterruptedWriteIsMadeAgain)
{
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Full: the stream's first write waits, and the alarm interrupts it.
        std::string sent;
        const std::string chunk(256, 'f');
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        while (write(fds[1], chunk.data(), chunk.size()) > 0)
            sent += chunk;
        fcntl(fds[1], F_SETFL, 0);
        std::string got;
        struct sigaction action {
        }, saved{};
        action.sa_handler = [](int) {};  // no SA_RESTART: the write returns
        ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
        std::thread reader([&] {
            sigset_t alarm;  // the alarm is for the writing thread
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            char buf[1024];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0)
                got.append(buf, static_cast<std::size_t>(n));
        });
        const itimerval once{{0, 0}, {0, 50000}};
        setitimer(ITIMER_REAL, &once, nullptr);
        ScriptStream stream(fds[1]);
        for (int i = 0; i < 200; ++i) {  // more than a buffer
            const std::string line = "filter del dev eth0 prio " + std::to_string(1000 + i) + "\n";
            EXPECT_GT(script_printf(&stream, "%s", line.c_str()), 0);
            sent += line;
        }
        EXPECT_EQ(stream.flush(), 0);
        shutdown(fds[1], SHUT_WR);
        reader.join();
        close(fds[0]);
        close(fds[1]);
        sigaction(SIGALRM, &saved, nullptr);
        EXPECT_EQ(got, sent);
    }
}

// A script whose open was never called (or failed) runs nothing and removes
// nothing that stands at a path.
TEST_F(ScriptBufferTest, AScriptNeverOpenedRunsAndRemovesNothing)
{
    Script script;
    EXPECT_EQ(script.run(), kNoScript);
    EXPECT_TRUE(fake::platform.runs.empty());
}

}  // namespace
