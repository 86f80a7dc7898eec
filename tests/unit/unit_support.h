// Helpers shared by the unit tests.
#ifndef JXQOS_TESTS_UNIT_SUPPORT_H
#define JXQOS_TESTS_UNIT_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "guest.h"
#include "jxqos/jxqos.h"
#include "support/private_var.h"

namespace unit {

// What a writer prints, and its result.
struct Written {
    int result;
    std::string text;
};

inline Written capture(const std::function<int(FILE *)> &write)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    const int result = write(stream);
    std::fclose(stream);
    Written out{result, std::string(buffer, size)};
    std::free(buffer);
    return out;
}

// The guest filter flags kept for a device as {v4, v6}; {0, 0} when none are.
inline std::pair<int, int> guest_flags(const char *dev)
{
    const jxqos::GuestFilterFlags *flags = jxqos::guest_filter_flags(dev);
    return flags != nullptr ? std::pair<int, int>{flags->v4_installed, flags->v6_installed}
                            : std::pair<int, int>{0, 0};
}

// As if tc had accepted guest filters of both families on the device.
inline void mark_guest_filters(const char *dev)
{
    jxqos::GuestFilterFlags &flags = jxqos::guest_info.filters[0];
    std::snprintf(flags.dev, sizeof flags.dev, "%s", dev);
    flags.v4_installed = 1;
    flags.v6_installed = 1;
}

// Every test starts from the state at load: empty /var, empty queue lists,
// no guest prefixes, nothing programmed in the fake platform.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { reset_library(); }
    void TearDown() override { reset_library(); }

    static void reset_library()
    {
        jxqos_wanqueues_flush();
        jxqos_ingqueues_flush();
        jxqos::guest_info = jxqos::GuestInfo{};
        testsupport::clear_var();
        fake::reset();
    }
};

}  // namespace unit

#endif
