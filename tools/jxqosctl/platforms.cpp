// SPDX-License-Identifier: MIT
#include "platforms.h"

#include <algorithm>
#include <array>

#include "jxqos_revisions.h"

namespace jxqosctl {
namespace {

using jxqos::kRevisionsC;
// The order matters: revision_platform() pairs each position with a group name, and
// platform_environment() takes positions 0, 1 and 2 for rev_a, rev_b and rev_c.
constexpr std::array<int, 5> kGroupRevisions{JXQOS_REV_A, JXQOS_REV_B, kRevisionsC[0],
                                             kRevisionsC[1], kRevisionsC[2]};

constexpr std::array<std::string_view, 7> kEngines{"airoha", "brcm", "dakota", "grx",
                                                   "isisc",  "nss",  "ppe"};

// The stand-in reports 0 when HULENV_HWREVISION is unset, but a build may give
// a group the revision 0; the first number in no group is safe either way.
int revision_outside_groups()
{
    // Ends after at most five steps, since the list holds five numbers. If the groups held 0 and
    // 1, the result would be 2.
    int revision = 0;
    while (std::find(kGroupRevisions.begin(), kGroupRevisions.end(), revision) !=
           kGroupRevisions.end())
        ++revision;
    return revision;
}

}  // namespace

const std::vector<std::string_view> &platform_names()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all{"generic"};
        all.insert(all.end(), kEngines.begin(), kEngines.end());
        all.insert(all.end(), {"rev_a", "rev_b", "rev_c"});
        return all;
    }();
    return names;
}

bool known_platform(std::string_view name)
{
    const auto &names = platform_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string_view> revision_platform(int revision)
{
    // Entry i names the group of kGroupRevisions[i]. The three revisions of the last group all map
    // to rev_c.
    constexpr std::array<std::string_view, kGroupRevisions.size()> kGroups{
        "rev_a", "rev_b", "rev_c", "rev_c", "rev_c"};
    for (size_t i = 0; i < kGroupRevisions.size(); ++i) {
        if (kGroupRevisions[i] == revision)
            return kGroups[i];
    }
    return std::nullopt;
}

const std::vector<std::string_view> &engine_names()
{
    static const std::vector<std::string_view> names(kEngines.begin(), kEngines.end());
    return names;
}

// A name that is neither a revision group nor an engine gets the same environment as generic, so
// unknown names have to be caught beforehand with known_platform().
Environment platform_environment(std::string_view name)
{
    std::optional<int> revision;
    if (name == "rev_a")
        revision = kGroupRevisions[0];
    else if (name == "rev_b")
        revision = kGroupRevisions[1];
    else if (name == "rev_c")
        revision = kGroupRevisions[2];

    // Stays empty for generic and the revision groups, which means the variable is to be unset.
    std::optional<std::string> engine;
    if (std::find(kEngines.begin(), kEngines.end(), name) != kEngines.end())
        engine = std::string(name);

    return {{"HULENV_HWREVISION", std::to_string(revision.value_or(revision_outside_groups()))},
            {"JXCONF_QOS_ENGINE", engine}};
}

}  // namespace jxqosctl
