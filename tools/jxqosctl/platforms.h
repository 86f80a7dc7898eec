/* SPDX-License-Identifier: MIT */
// The platforms a plan can be made for, and the environment of the platform
// stand-ins that makes the library choose each one.
#ifndef JXQOSCTL_PLATFORMS_H
#define JXQOSCTL_PLATFORMS_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jxqosctl {

// generic, the seven engines in probe order, rev_a, rev_b, rev_c.
const std::vector<std::string_view> &platform_names();

bool known_platform(std::string_view name);

// Each variable with its value, or none to unset it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// HULENV_HWREVISION and JXCONF_QOS_ENGINE for the platform: a revision of the
// build's groups for rev_a/b/c, else a revision outside every group and the
// engine's name (none for generic).
Environment platform_environment(std::string_view name);

// rev_a, rev_b or rev_c for a hardware revision of the build's groups.
std::optional<std::string_view> revision_platform(int revision);
// The accelerated engines, in the order the library probes them.
const std::vector<std::string_view> &engine_names();

}  // namespace jxqosctl

#endif
