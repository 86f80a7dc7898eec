/* SPDX-License-Identifier: MIT */
// A programmable stand-in for the platform libraries, linked into the unit
// tests in place of the real ones. It records every command run (with the
// text of a batch script as it was when tc would have read it), every log
// record and every allocation, and answers with programmed values.
#ifndef JXQOS_TESTS_FAKE_PLATFORM_H
#define JXQOS_TESTS_FAKE_PLATFORM_H

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace fake {

struct Run {
    std::string cmdline;
    std::string script;                    // for "tc -batch PATH": the file's text at run time
    std::vector<std::string> held;         // the lock files in /var held at run time
    bool child_signal_blocked = false;     // SIGCHLD in the calling thread's mask
    std::vector<std::string> inheritable;  // the files in /var that descriptors without
                                           // close-on-exec name: a started tc gets them
};

struct LogRecord {
    int level;
    std::string file;
    std::string func;
    int line;
    std::string format;
    std::string message;
    std::vector<std::string> held;  // the lock files in /var held while logging
};

// Engines in the order the library probes them.
enum Engine { airoha, brcm, dakota, grx, isisc, nss, ppe, kEngineCount };

struct Platform {
    std::vector<Run> runs;
    std::deque<int> statuses;  // returned by system_no_sh in call order; 0 once empty
    std::vector<LogRecord> log;

    int revision = 0;
    int revision_reads = 0;
    std::array<int, kEngineCount> probe_answers{};
    std::vector<Engine> probes_called;

    // When set, every run holds this file (made with O_EXCL) for 2 ms, and
    // a run that finds it made by another process's run counts an overlap.
    std::string run_marker;
    int overlaps = 0;

    int allocations = 0;
    int releases = 0;
    int fail_allocation_at = -1;  // the n-th allocation (0-based) returns null
};

extern Platform platform;

// Back to the state at load: nothing recorded, nothing programmed.
void reset();

// The batch runs only, in order.
std::vector<Run> batch_runs();

// Every command line run, in order.
std::vector<std::string> commands();

// The text of every log record, in order.
std::vector<std::string> log_messages();

// The names of the lock files in /var that someone holds now, sorted.
std::vector<std::string> held_locks();

}  // namespace fake

#endif
