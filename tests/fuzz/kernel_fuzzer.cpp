// SPDX-License-Identifier: MIT
// libFuzzer harness over jxqosctl's kernel reader: the answers of `tc -j -s
// -d qdisc|class|filter show`, split at NUL bytes, read as status and verify
// read them. Any answer is read or refused with a message, never a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/reader.h"
#include "model/tree.h"
#include "out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::string parts[3];
    size_t from = 0;
    for (std::string &part : parts) {
        const size_t nul = input.find('\0', from);
        part = input.substr(from, nul == std::string::npos ? std::string::npos : nul - from);
        from = nul == std::string::npos ? input.size() : nul + 1;
    }
    const jxqosctl::LiveRead read = jxqosctl::read_tc_answers("eth0", parts[0], parts[1], parts[2]);
    for (const jxqosctl::TcObject &o : read.objects) {
        (void)o.key();
        (void)jxqosctl::options_text(o);
        (void)jxqosctl::dump_json(o.options);
        if (o.counters)
            (void)jxqosctl::counters_text(*o.counters);
    }
    // And as status prints them: the tree as JSON and as a drawing.
    (void)jxqosctl::dump_json(jxqosctl::tree_json(read.objects));
    std::string text;
    jxqosctl::Out dot(text);
    jxqosctl::print_dot(dot, "fuzz", {{"eth0", read.objects}});
    return 0;
}
