// SPDX-License-Identifier: MIT
#include "plan/frames.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace jxqosctl {
namespace {

// Encodes frames into bytes, splits a captured stream back into frames and text, and writes one
// frame to a descriptor. decode_frames looks for the NUL that opens a frame, and decode_one reads
// it through small helpers that move a view forward as they match. Lengths come before the bytes,
// so a field may itself hold blanks, colons or line feeds.
bool read_number(std::string_view &rest, size_t &value)
{
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end == rest.data())
        return false;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    return true;
}

bool take(std::string_view &rest, char c)
{
    if (rest.empty() || rest.front() != c)
        return false;
    rest.remove_prefix(1);
    return true;
}

// Parses the frame at the start of rest (past its NUL); on success moves rest
// past it.
bool decode_one(std::string_view &rest, Frame &frame)
{
    // Works on a copy, so a frame that turns out to be cut short leaves rest where it was and
    // decode_frames can keep its bytes as text.
    std::string_view cursor = rest;
    if (cursor.empty())
        return false;
    frame.type = cursor.front();
    cursor.remove_prefix(1);
    size_t count = 0;
    if (!read_number(cursor, count))
        return false;
    frame.fields.clear();
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        // The size check must come before remove_prefix(length), which is undefined past the end
        // of the view.
        if (!take(cursor, ' ') || !read_number(cursor, length) || !take(cursor, ':') ||
            cursor.size() < length)
            return false;
        frame.fields.emplace_back(cursor.substr(0, length));
        cursor.remove_prefix(length);
    }
    if (!take(cursor, '\n'))
        return false;
    rest = cursor;
    return true;
}

}  // namespace

std::string encode_frame(char type, const std::vector<std::string_view> &fields)
{
    // The one-field frame R with "0" becomes NUL, then "R1 1:0" and a line feed.
    std::string out(1, '\0');
    out += type;
    out += std::to_string(fields.size());
    for (std::string_view field : fields) {
        out += ' ';
        out += std::to_string(field.size());
        out += ':';
        out += field;
    }
    out += '\n';
    return out;
}

std::vector<Frame> decode_frames(std::string_view stream)
{
    std::vector<Frame> frames;
    std::string_view rest = stream;
    while (!rest.empty()) {
        const size_t nul = rest.find('\0');
        // Bytes before the next NUL are text. With no NUL left, substr takes all that remains and
        // the loop ends.
        if (nul != 0) {
            frames.push_back(Frame{kFrameText, {std::string(rest.substr(0, nul))}});
            if (nul == std::string_view::npos)
                break;
            rest.remove_prefix(nul);
        }
        rest.remove_prefix(1);
        Frame frame;
        if (!decode_one(rest, frame)) {
            frames.push_back(Frame{kFrameText, {std::string(rest)}});
            break;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

bool write_frame(int fd, char type, const std::vector<std::string_view> &fields)
{
    const std::string frame = encode_frame(type, fields);
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure, since retrying it could loop for ever. A short write
        // goes on with the remaining bytes.
        if (n <= 0)
            return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace jxqosctl
