/* SPDX-License-Identifier: MIT */
// Tests run with a private /var: a tmpfs in a mount namespace of their own,
// so the machine's /var is never written.
#ifndef JXQOS_TESTS_PRIVATE_VAR_H
#define JXQOS_TESTS_PRIVATE_VAR_H

#include <string>

namespace testsupport {

// Empties the private /var.
void clear_var();

// The text of a file, or "<missing>" when there is none.
std::string file_text(const std::string &path);
bool file_exists(const std::string &path);

// Binds a Unix socket at path, as someone planting one in /var would: 0 or -1.
int bind_socket(const char *path);

}  // namespace testsupport

#endif
