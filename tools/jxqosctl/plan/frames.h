/* SPDX-License-Identifier: MIT */
// The capture stream of a plan: the recorder tc, the logger and the calling
// process append frames to one file; anything else written there (stray
// stderr text) stays plain text between the frames.
//
// A frame is NUL, a type letter, the decimal field count and then per field
// " <decimal length>:<bytes>", closed by a line feed. NUL never occurs in the
// library's records, which are C strings, so it marks a frame reliably.
#ifndef JXQOSCTL_FRAMES_H
#define JXQOSCTL_FRAMES_H

#include <string>
#include <string_view>
#include <vector>

namespace jxqosctl {

enum FrameType : char {
    kFrameTc = 'T',           // argv of one tc run, then '1' and the script or '0'
    kFrameLog = 'L',          // message, file, line, function of a logged record
    kFrameBegin = 'B',        // index of the call that starts
    kFrameQueueAdd = 'Q',     // "wan" or "ingress", result of the add
    kFrameResult = 'R',       // result of the export
    kFrameFile = 'F',         // path and text of a file under /var after the call
    kFrameAbnormal = 'X',     // text: the calling process did not end normally
    kFrameNoNamespace = 'N',  // why the private namespaces could not be had
    kFrameText = '-',         // not a frame: text found between frames
};

struct Frame {
    char type;
    std::vector<std::string> fields;
};

std::string encode_frame(char type, const std::vector<std::string_view> &fields);

// A frame cut short ends the list; its bytes are kept as text.
std::vector<Frame> decode_frames(std::string_view stream);

// Writes the whole frame with one write(2); false on failure.
bool write_frame(int fd, char type, const std::vector<std::string_view> &fields);

}  // namespace jxqosctl

#endif
