// SPDX-License-Identifier: MIT
// The bounds of the library's own text: format_text never writes past its
// buffer, a script's buffer takes lines up to its last byte, a stream started
// anew forgets its last script, and a script never opened runs nothing.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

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
    s->start(fd);
    EXPECT_EQ(s->written(), 0);
    EXPECT_EQ(s->flush(), 0);
    EXPECT_EQ(s->written(), 0) << "nothing of the last script is written again";
    close(fd);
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
