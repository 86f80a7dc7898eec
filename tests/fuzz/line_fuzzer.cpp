// SPDX-License-Identifier: MIT
// libFuzzer harness over jxqosctl's line model: any text either has one of
// the library's line shapes and prints back to itself, or is refused with a
// reason; a parsed line becomes an object without fault; a whole script is
// checked without fault. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/objects.h"
#include "model/tc_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const std::string &line : tcline::split_lines(text)) {
        const tcline::Parsed parsed = tcline::parse_line(line);
        if (!parsed.line) {
            if (parsed.error.empty()) {
                std::fprintf(stderr, "line refused without a reason: %s\n", line.c_str());
                std::abort();
            }
            continue;
        }
        if (parsed.line->text() != line) {
            std::fprintf(stderr, "line does not print back: '%s' -> '%s'\n", line.c_str(),
                         parsed.line->text().c_str());
            std::abort();
        }
        const jxqosctl::TcObject object = jxqosctl::object_of_line(*parsed.line);
        (void)jxqosctl::dump_json(object.options);
        (void)tcline::check_script("/var/tc-" + parsed.line->dev() + ".setup", text);
    }
    return 0;
}
