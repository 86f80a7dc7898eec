// SPDX-License-Identifier: MIT
// The development stand-ins of the platform libraries.
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hulenv/hulenv.h"
#include "jxconf/jxconf.h"
#include "tzocsock/tzocsock.h"

namespace {

TEST(SystemNoSh, ReturnsTheRawWaitStatus)
{
    EXPECT_EQ(system_no_sh("true"), 0);
    // The result is a wait status, not an exit code: exit 1 has to be unpacked with WIFEXITED and
    // WEXITSTATUS before it can be compared.
    const int failed = system_no_sh("false");
    EXPECT_TRUE(WIFEXITED(failed));
    EXPECT_EQ(WEXITSTATUS(failed), 1);
    // ${IFS} holds no blank, so all of kill${IFS}-9${IFS}$$ reaches sh as the single argument of
    // -c. That sh then expands it to kill -9 with its own pid and dies by signal 9.
    const int killed = system_no_sh("sh -c kill${IFS}-9${IFS}$$");
    EXPECT_TRUE(WIFSIGNALED(killed));
    EXPECT_EQ(WTERMSIG(killed), 9);
}

// No shell: words are split at blanks only, and shell syntax is plain text.
TEST(SystemNoSh, SplitsAtBlanksWithoutAShell)
{
    // Leading, trailing and repeated blanks yield no empty words: test gets exactly a, = and a.
    EXPECT_EQ(system_no_sh("  test   a  =  a "), 0);
    EXPECT_NE(system_no_sh("test a = b"), 0);
    EXPECT_EQ(system_no_sh("test x;true = x;true"), 0) << "the ';' is no command separator";
}

TEST(SystemNoSh, ProgramThatCannotStartIsNegative)
{
    EXPECT_LT(system_no_sh("/nonexistent/tc -batch x"), 0);
    EXPECT_LT(system_no_sh("no-such-program-on-path"), 0);
    EXPECT_LT(system_no_sh(""), 0);
    EXPECT_LT(system_no_sh("   "), 0);
    EXPECT_LT(system_no_sh(nullptr), 0);
}

// A program's own exit code 127, which shells also use for a command not found, must stay distinct
// from the negative start failure.
TEST(SystemNoSh, ProgramThatExitsWith127IsNoStartFailure)
{
    const int status = system_no_sh("sh -c exit${IFS}127");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(CstrStrrstr, FindsTheLastOccurrence)
{
    const char *text = "tc qdisc del dev ingress ingress";
    // "ingress" has 7 characters and ends the text, so the last match starts 7 before the end.
    EXPECT_EQ(cstr_strrstr(text, "ingress"), text + std::strlen(text) - 7);
    EXPECT_EQ(cstr_strrstr(text, "clsact"), nullptr);
    const char *aaa = "aaa";
    // Matches may overlap: "aa" occurs at offsets 0 and 1, and the later one wins.
    EXPECT_EQ(cstr_strrstr(aaa, "aa"), aaa + 1);
    EXPECT_EQ(cstr_strrstr(aaa, "aaaa"), nullptr);
    EXPECT_EQ(cstr_strrstr(nullptr, "a"), nullptr);
}

TEST(Slab, ZeroFilledStorage)
{
    auto *block = static_cast<unsigned char *>(slab_dcalloc(1, 64, __FILE__, __LINE__));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0);
    slab_cbcontext_free(block, __FILE__, __LINE__);
}

TEST(Hulenv, RevisionFromTheEnvironment)
{
    // The whole text must be a decimal number that fits an int: "12x" gives 0, not 12.
    const std::pair<const char *, int> cases[] = {
        {"9101", 9101}, {"-3", -3}, {"", 0}, {"12x", 0}, {"0x10", 0}, {"99999999999", 0},
    };
    for (const auto &[text, revision] : cases) {
        setenv("HULENV_HWREVISION", text, 1);
        EXPECT_EQ(hulenv_hwrevision(), revision) << text;
    }
    unsetenv("HULENV_HWREVISION");
    EXPECT_EQ(hulenv_hwrevision(), 0);
}

TEST(Jxconf, ProbesAnswerForTheNamedEngines)
{
    setenv("JXCONF_QOS_ENGINE", "nss,ppe", 1);
    EXPECT_EQ(jxconf_nss_qos_supported(), 1);
    EXPECT_EQ(jxconf_ppe_qos_supported(), 1);
    EXPECT_EQ(jxconf_airoha_qos_supported(), 0);
    // Names in the list match whole, so "nssx" does not enable nss.
    setenv("JXCONF_QOS_ENGINE", "nssx", 1);
    EXPECT_EQ(jxconf_nss_qos_supported(), 0);
    setenv("JXCONF_QOS_ENGINE", "grx", 1);
    EXPECT_EQ(jxconf_grx_qos_supported(), 1);
    EXPECT_EQ(
        jxconf_brcm_qos_supported() + jxconf_dakota_qos_supported() + jxconf_isisc_qos_supported(),
        0);
    // The environment outlives the test, so the variable is removed here, which also checks the
    // unset case.
    unsetenv("JXCONF_QOS_ENGINE");
    EXPECT_EQ(jxconf_grx_qos_supported(), 0);
}

}  // namespace
