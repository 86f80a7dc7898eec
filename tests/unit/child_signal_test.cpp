// SPDX-License-Identifier: MIT
// tc's status and the caller's SIGCHLD: where the caller has a SIGCHLD
// handler (which could reap tc), every run of the platform's runner, a
// script's or a teardown's, has SIGCHLD blocked in the calling thread, and
// the caller's own mask is back afterwards.
#include <pthread.h>
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "unit_support.h"

namespace {

class ChildSignalTest : public unit::LibraryTest {};

sigset_t mask_of(std::initializer_list<int> signals)
{
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : signals)
        sigaddset(&mask, signal);
    return mask;
}

bool same_mask(const sigset_t &a, const sigset_t &b)
{
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&a, signal) != sigismember(&b, signal))
            return false;
    }
    return true;
}

void ignore_child(int) {}
void ignore_child_info(int, siginfo_t *, void *) {}

TEST_F(ChildSignalTest, EveryRunHasSigchldBlockedAndTheCallersMaskComesBack)
{
    struct Case {
        const char *name;
        sigset_t callers_mask;
        bool siginfo_handler;
    };
    const Case cases[] = {
        {"nothing blocked", mask_of({}), false},
        {"SIGCHLD blocked already", mask_of({SIGCHLD}), false},
        {"other signals blocked", mask_of({SIGUSR1, SIGTERM}), false},
        {"an SA_SIGINFO handler", mask_of({}), true},
    };
    sigset_t saved;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &saved), 0);
    struct sigaction saved_action {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_library();
        struct sigaction action {};
        if (c.siginfo_handler) {
            action.sa_sigaction = ignore_child_info;
            action.sa_flags = SA_SIGINFO;
        } else {
            action.sa_handler = ignore_child;
        }
        ASSERT_EQ(sigaction(SIGCHLD, &action, &saved_action), 0);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &c.callers_mask, nullptr), 0);
        // A cake and its tafilter, then the three deletions of a flush.
        EXPECT_EQ(jxqos_setup(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
        sigset_t after_setup;
        pthread_sigmask(SIG_SETMASK, nullptr, &after_setup);
        EXPECT_EQ(jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr), 0);
        sigset_t after_flush;
        pthread_sigmask(SIG_SETMASK, &saved, &after_flush);
        sigaction(SIGCHLD, &saved_action, nullptr);

        ASSERT_EQ(fake::platform.runs.size(), 5u);
        for (const fake::Run &run : fake::platform.runs)
            EXPECT_TRUE(run.child_signal_blocked) << run.cmdline;
        EXPECT_TRUE(same_mask(after_setup, c.callers_mask));
        EXPECT_TRUE(same_mask(after_flush, c.callers_mask));
    }
}

// Without a handler of the caller's there is no one to take tc's status
// from: at SIG_DFL and at SIG_IGN (whatever the flags) nothing is blocked,
// as each blocked run would leave a queued signal.
TEST_F(ChildSignalTest, WithoutAHandlerNoRunBlocksSigchld)
{
    struct sigaction saved_action {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &saved_action), 0);
    for (auto disposition : {SIG_DFL, SIG_IGN}) {
        for (int flags : {0, SA_RESTART, SA_NOCLDSTOP}) {
            SCOPED_TRACE((disposition == SIG_DFL ? "SIG_DFL, flags " : "SIG_IGN, flags ") +
                         std::to_string(flags));
            reset_library();
            struct sigaction action {};
            action.sa_handler = disposition;
            action.sa_flags = flags;
            ASSERT_EQ(sigaction(SIGCHLD, &action, nullptr), 0);
            EXPECT_EQ(jxqos_setup(2, 1, 0, "eth0", nullptr, nullptr, 1000, 0, 0, 0), 0);
            sigaction(SIGCHLD, &saved_action, nullptr);
            ASSERT_EQ(fake::platform.runs.size(), 2u);
            for (const fake::Run &run : fake::platform.runs)
                EXPECT_FALSE(run.child_signal_blocked) << run.cmdline;
        }
    }
}

}  // namespace
