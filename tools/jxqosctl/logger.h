/* SPDX-License-Identifier: MIT */
// jxqosctl's own clogger__err, which the library's calls reach before the
// platform library's: it counts the records and either passes each on to the
// platform logger (calls on this machine) or writes it to a plan's capture.
#ifndef JXQOSCTL_LOGGER_H
#define JXQOSCTL_LOGGER_H

namespace jxqosctl {

// Records logged since the start of the process.
int logged_records();

// From now on records go as frames to fd and no longer to the platform logger.
void capture_records(int fd);

// From now on the tool's report prints each record: the platform logger still
// gets it, for the system's log, but what it echoes on stderr is dropped, so
// that the operator reads each record once, decoded.
void report_records();

}  // namespace jxqosctl

#endif
