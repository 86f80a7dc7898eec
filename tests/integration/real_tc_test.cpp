// SPDX-License-Identifier: MIT
// The built libjxqos.so.1 with the real platform stand-ins and the machine's
// iproute2 tc, on veth devices in a network namespace of the test's own.
// What the kernel holds afterwards is read back with `tc -j ... show`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxqos/jxqos.h"
#include "ingress_redirect_recipe.h"
#include "jxqos_revisions.h"
#include "kernel.h"
#include "support/private_var.h"

#define JX_STRING2(x) #x
#define JX_STRING(x) JX_STRING2(x)

namespace {

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override { kernel::enter_private_network(REAL_TC_DIR); }
};
[[maybe_unused]] ::testing::Environment *const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// How the stand-ins choose the platform table.
struct Platform {
    const char *revision;  // HULENV_HWREVISION, or nullptr
    const char *engine;    // JXCONF_QOS_ENGINE, or nullptr
};
const Platform kGeneric{nullptr, nullptr};
const Platform kRevA{JX_STRING(JXQOS_REV_A), nullptr};
const Platform kDakota{nullptr, "dakota"};
const Platform kNss{nullptr, "nss"};
const Platform kPpe{nullptr, "ppe"};

class RealTc : public ::testing::Test {
protected:
    void SetUp() override
    {
        use(kGeneric);
        jxqos_wanqueues_flush();
        jxqos_ingqueues_flush();
        jxqos_set_guestnet_info(nullptr, nullptr);
        // The guest filter flags are kept per device for the process: a
        // teardown of each device the tests use forgets them.
        kernel::capture_stderr([] {
            for (const char *dev : {"jxing0", "jxing1"})
                jxqos_flush(2, 1, 0, dev, nullptr, nullptr);
        });
        testsupport::clear_var();
    }

    static void use(const Platform &platform)
    {
        const auto set = [](const char *name, const char *value) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        };
        set("HULENV_HWREVISION", platform.revision);
        set("JXCONF_QOS_ENGINE", platform.engine);
    }

    // The error records a call left, one a line.
    template <typename Call>
    static std::string failures(Call call)
    {
        const std::string text = kernel::capture_stderr(call);
        std::string records;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            // Without the logger's trailing " (file:line function)".
            if (line.find(" failed: (") != std::string::npos)
                records += line.substr(0, line.rfind(" (")) + "\n";
            start = end + 1;
        }
        return records;
    }

    static std::string describe(const std::vector<kernel::Qdisc> &qdiscs)
    {
        std::string out;
        for (const auto &q : qdiscs)
            out += q.kind + " " + q.handle + " parent " + q.parent + "; ";
        return out;
    }
};

// ---------------------------------------------------------------- token bucket

struct TbfCase {
    const char *name;
    Platform platform;
    uint32_t line_type;
    bool on_hw;           // the hardware slot (hw_dev) or the software egress slot
    const char *classid;  // where the child hangs: the shaper's handle as written
    uint64_t burst;
    const char *child;  // child qdisc kind, or nullptr
};

const TbfCase kTbfCases[] = {
    {"plain", kDakota, 2, true, "2:", 3200, nullptr},
    {"prio_narrow", kRevA, 2, true, "2:2", 4800, "prio"},
    {"prio_wide", kRevA, 3, true, "2:1", 10000, "prio"},
    {"size_table", kNss, 10, false, "2:", 4800, "fq_codel"},
};

void PrintTo(const TbfCase &c, std::ostream *os) { *os << c.name; }

class TokenBucket : public RealTc, public ::testing::WithParamInterface<TbfCase> {
protected:
    void SetUp() override
    {
        RealTc::SetUp();
        if (const std::string missing = kernel::missing_kinds({"tbf"}); !missing.empty())
            GTEST_SKIP() << missing;
        use(GetParam().platform);
        // Eight WAN queues: the priority map names bands 0 to 7.
        for (uint32_t id = 1; id <= 8; ++id)
            ASSERT_EQ(jxqos_wanqueues_add(id, id, 10, 0, id == 1), 0);
    }

    std::string setup(uint32_t rate)
    {
        const TbfCase &c = GetParam();
        return failures([&] {
            EXPECT_EQ(jxqos_setup(c.line_type, 1, 0, c.on_hw ? nullptr : dev_.c_str(),
                                  c.on_hw ? dev_.c_str() : nullptr, nullptr, rate, 18, 0, 0),
                      0);
        });
    }
    std::string change(uint32_t rate, int32_t overhead)
    {
        const TbfCase &c = GetParam();
        return failures([&] {
            EXPECT_EQ(jxqos_change(c.line_type, 1, 0, c.on_hw ? nullptr : dev_.c_str(),
                                   c.on_hw ? dev_.c_str() : nullptr, nullptr, rate, overhead, 0, 0),
                      0);
        });
    }
    std::string flush()
    {
        const TbfCase &c = GetParam();
        return failures([&] {
            EXPECT_EQ(jxqos_flush(c.line_type, 1, 0, c.on_hw ? nullptr : dev_.c_str(),
                                  c.on_hw ? dev_.c_str() : nullptr, nullptr),
                      0);
        });
    }
    bool child_known() const
    {
        return GetParam().child == nullptr || kernel::has_kind(GetParam().child);
    }

    void expect_shaper(uint64_t rate_kbit, int64_t overhead)
    {
        const auto tbf = kernel::find_qdisc(dev_.name(), "2:");
        ASSERT_TRUE(tbf) << describe(kernel::qdiscs(dev_.name()));
        EXPECT_EQ(tbf->kind, "tbf");
        EXPECT_EQ(tbf->parent, "root");
        EXPECT_EQ(kernel::json_rate_bit(tbf->options["rate"]), rate_kbit * 1000);
        EXPECT_NEAR(static_cast<double>(kernel::json_size(tbf->options["burst"])),
                    static_cast<double>(GetParam().burst), GetParam().burst / 100.0);
        EXPECT_EQ(tbf->options.value("mpu", 0), 64);
        EXPECT_EQ(tbf->options.value("lat", 0), 50000);  // microseconds
        if (std::string(GetParam().name) == "size_table") {
            EXPECT_EQ(tbf->stab.value("linklayer", ""), "ethernet");
            EXPECT_EQ(tbf->stab.value("overhead", -1), overhead);
            EXPECT_EQ(tbf->stab.value("mtu", 0), 1600);
            EXPECT_EQ(tbf->stab.value("mpu", 0), 64);
            EXPECT_EQ(tbf->stab.value("tsize", 0), 100);
        } else {
            EXPECT_TRUE(tbf->stab.empty()) << tbf->stab.dump();
        }
    }

    kernel::Veth dev_{"jxtbf0"};
};

TEST_P(TokenBucket, SetupPutsTheShaperAtTheRoot)
{
    const std::string logged = setup(10000);
    expect_shaper(10000, 18);
    if (child_known()) {
        EXPECT_EQ(logged, "");
    } else {
        // tc stops at the child line: the operation reports its exit code.
        EXPECT_EQ(logged, GetParam().on_hw ? "jxqos_setup: hw egress on (jxtbf0) failed: (256)\n"
                                           : "jxqos_setup: sw egress on (jxtbf0) failed: (256)\n");
    }
}

class TokenBucketChild : public TokenBucket {};

TEST_P(TokenBucketChild, SetupHangsTheChildUnderTheShaper)
{
    const TbfCase &c = GetParam();
    if (const std::string missing = kernel::missing_kinds({c.child}); !missing.empty())
        GTEST_SKIP() << missing;
    EXPECT_EQ(setup(10000), "");
    const auto child = kernel::find_qdisc(dev_.name(), "10:");
    ASSERT_TRUE(child) << describe(kernel::qdiscs(dev_.name()));
    EXPECT_EQ(child->kind, c.child);
    EXPECT_EQ(child->parent, c.classid);
    if (std::string(c.child) == "prio") {
        EXPECT_EQ(child->options.value("bands", 0), 8);
        EXPECT_EQ(child->options.value("priomap", nlohmann::json()),
                  nlohmann::json({7, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7}));
    }
}

TEST_P(TokenBucket, ChangeRewritesTheRateAndFlushRemovesEverything)
{
    setup(10000);
    const size_t qdiscs_after_setup = kernel::added_qdiscs(dev_.name()).size();

    EXPECT_EQ(change(25000, 20), "");
    expect_shaper(25000, 20);
    EXPECT_EQ(kernel::added_qdiscs(dev_.name()).size(), qdiscs_after_setup)
        << "a change touches the shaper only";

    // Root deleted; the absent ingress and clsact qdiscs answer exit code 2,
    // which teardown takes for success.
    EXPECT_EQ(flush(), "");
    EXPECT_EQ(kernel::added_qdiscs(dev_.name()).size(), 0u)
        << describe(kernel::added_qdiscs(dev_.name()));
    EXPECT_FALSE(testsupport::file_exists("/var/tc-jxtbf0.setup"));
    EXPECT_FALSE(testsupport::file_exists("/var/tc-jxtbf0.change"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, TokenBucket, ::testing::ValuesIn(kTbfCases),
                         [](const auto &info) { return std::string(info.param.name); });

std::vector<TbfCase> cases_with_child()
{
    std::vector<TbfCase> out;
    for (const TbfCase &c : kTbfCases) {
        if (c.child != nullptr)
            out.push_back(c);
    }
    return out;
}
INSTANTIATE_TEST_SUITE_P(Profiles, TokenBucketChild, ::testing::ValuesIn(cases_with_child()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- ingress split

class IngressSplit : public RealTc {
protected:
    void SetUp() override
    {
        RealTc::SetUp();
        if (const std::string missing = kernel::missing_kinds({"htb", "u32"}); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(jxqos_ingqueues_add(1, 0, 30, 0, 1), 0);  // share 30 %
        jxqos_set_guestnet_info("192.0.2.0/24", "2001:db8:1::/48");
    }

    std::string setup(uint32_t rate) { return setup_on(dev_, rate); }

    static std::string setup_on(const kernel::Veth &dev, uint32_t rate)
    {
        return failures([&] {
            EXPECT_EQ(jxqos_setup(2, 0, 3, nullptr, nullptr, dev.c_str(), 0, 0, rate, 18), 0);
        });
    }

    void expect_classes(uint64_t rate_kbit, uint64_t default_kbit)
    {
        struct Expected {
            const char *handle;
            const char *parent;
            uint64_t rate_kbit;
        };
        const Expected expected[] = {
            {"2:1", "root", rate_kbit}, {"2:2", "2:1", default_kbit}, {"2:3", "2:1", 1}};
        for (const Expected &e : expected) {
            SCOPED_TRACE(e.handle);
            const auto c = kernel::find_class(dev_.name(), e.handle);
            ASSERT_TRUE(c);
            EXPECT_EQ(c->kind, "htb");
            EXPECT_EQ(c->parent, e.parent);
            EXPECT_EQ(c->rate_bit, e.rate_kbit * 1000);
            EXPECT_EQ(c->ceil_bit, rate_kbit * 1000);
            EXPECT_NEAR(static_cast<double>(c->burst), 3200.0, 32.0);
            EXPECT_EQ(c->overhead, 18);
        }
        EXPECT_EQ(kernel::classes(dev_.name()).size(), 3u);
    }

    // The guest filters under the htb root: value/mask@offset of every key
    // of the address match that tells the prefix, per filter priority.
    std::vector<std::string> guest_filters() { return guest_filters_of(dev_); }

    static std::vector<std::string> guest_filters_of(const kernel::Veth &dev)
    {
        std::vector<std::string> out;
        for (const auto &f : kernel::filters(dev.name())) {
            const auto &o = f["options"];
            std::string line = std::to_string(f.value("pref", 0)) + " " + f.value("protocol", "") +
                               " " + f.value("parent", "") + " " + f.value("kind", "") +
                               " flowid " + o.value("flowid", "");
            for (const auto &key : o.value("matches", nlohmann::json::array())) {
                line += ' ';
                line += key.value("value", "") + "/" + key.value("mask", "") + "@" +
                        std::to_string(key.value("off", -1));
            }
            out.push_back(line);
        }
        return out;
    }

    kernel::Veth dev_{"jxing0"};
};

TEST_F(IngressSplit, SetupBuildsTheHtbTreeAndReportsThePlatformCake)
{
    const std::string logged = setup(10000);

    const auto htb = kernel::find_qdisc(dev_.name(), "2:");
    ASSERT_TRUE(htb) << describe(kernel::qdiscs(dev_.name()));
    EXPECT_EQ(htb->kind, "htb");
    EXPECT_EQ(htb->parent, "root");
    EXPECT_EQ(htb->options.value("default", ""), "0x2");
    expect_classes(10000, 3000);
    // The cakes use the platform's presets, which a stock tc refuses: tc
    // stops there, and the tafilter fails as well. The failure is reported.
    EXPECT_FALSE(kernel::find_qdisc(dev_.name(), "10:"));
    EXPECT_FALSE(kernel::find_qdisc(dev_.name(), "20:"));
    EXPECT_EQ(logged, "jxqos_setup: sw ingress on (jxing0) failed: (256)\n");

    EXPECT_EQ(guest_filters(),
              (std::vector<std::string>{
                  "1 ip 2: u32 flowid 2:3 c0000200/ffffff00@16",
                  "2 ipv6 2: u32 flowid 2:3 20010db8/ffffffff@24 10000/ffff0000@28"}));
}

TEST_F(IngressSplit, SecondSetupReplacesTheGuestFilters)
{
    setup(10000);
    jxqos_set_guestnet_info("198.51.100.0/24", "2001:db8:2::/48");
    setup(10000);
    // One filter per priority, with the new prefixes: the second script
    // deleted the first filters before adding.
    EXPECT_EQ(guest_filters(),
              (std::vector<std::string>{
                  "1 ip 2: u32 flowid 2:3 c6336400/ffffff00@16",
                  "2 ipv6 2: u32 flowid 2:3 20010db8/ffffffff@24 20000/ffff0000@28"}));
}

TEST_F(IngressSplit, ChangeRewritesClassesAndGuestFilterAndFlushRemovesEverything)
{
    setup(10000);
    jxqos_ingqueues_flush();
    ASSERT_EQ(jxqos_ingqueues_add(1, 0, 60, 0, 1), 0);
    jxqos_set_guestnet_info("198.51.100.0/24", nullptr);

    const std::string logged = failures([&] {
        EXPECT_EQ(jxqos_change(2, 0, 3, nullptr, nullptr, dev_.c_str(), 0, 0, 20000, 18), 0);
    });
    EXPECT_EQ(logged, "");
    expect_classes(20000, 12000);
    // The IPv6 prefix is gone from the record, so its filter stays as it was.
    EXPECT_EQ(guest_filters(),
              (std::vector<std::string>{
                  "1 ip 2: u32 flowid 2:3 c6336400/ffffff00@16",
                  "2 ipv6 2: u32 flowid 2:3 20010db8/ffffffff@24 10000/ffff0000@28"}));

    EXPECT_EQ(failures([&] { EXPECT_EQ(jxqos_flush(2, 0, 3, nullptr, nullptr, dev_.c_str()), 0); }),
              "");
    EXPECT_EQ(kernel::added_qdiscs(dev_.name()).size(), 0u);
    EXPECT_EQ(kernel::filters(dev_.name()).size(), 0u);
    for (const char *kind : {".setup", ".change", "-guestfilter.setup", "-tafilter.setup"})
        EXPECT_FALSE(testsupport::file_exists(std::string("/var/tc-jxing0") + kind)) << kind;
}

const std::vector<std::string> kBothGuestFilters{
    "1 ip 2: u32 flowid 2:3 c0000200/ffffff00@16",
    "2 ipv6 2: u32 flowid 2:3 20010db8/ffffffff@24 10000/ffff0000@28"};

// tc ends a batch at the first line it refuses: a prefix it would refuse is
// not taken, so the other family's filter still goes in, and once the prefix
// is corrected its filter is added (no delete of a filter never added, which
// tc would refuse in turn).
TEST_F(IngressSplit, UnusablePrefixCostsNoOtherFilterAndCorrectedOneGoesIn)
{
    jxqos_set_guestnet_info("192.0.2.0/33", "2001:db8:1::/48");
    setup(10000);
    EXPECT_EQ(guest_filters(), std::vector<std::string>{kBothGuestFilters[1]});
    jxqos_set_guestnet_info("192.0.2.0/24", "2001:db8:1::/48");
    setup(10000);
    EXPECT_EQ(guest_filters(), kBothGuestFilters);
}

// A filter tc refused is not remembered as installed: the next setup adds it
// instead of deleting a filter that is not there.
TEST_F(IngressSplit, FilterTcRefusedIsAddedAtTheNextSetup)
{
    ASSERT_EQ(kernel::sh("tc qdisc add dev jxing0 root handle 2: htb default 2").code, 0);
    ASSERT_EQ(kernel::sh("tc filter add dev jxing0 parent 2: prio 1 protocol ipv6 u32 match ip6 "
                         "dst 2001:db8:9::/48 flowid 2:3")
                  .code,
              0);
    // The root exists already and prio 1 holds IPv6: tc refuses both scripts.
    EXPECT_NE(setup(10000), "");
    ASSERT_EQ(kernel::sh("tc filter del dev jxing0 parent 2: prio 1").code, 0);
    setup(10000);
    EXPECT_EQ(guest_filters(), kBothGuestFilters);
}

// Dual-WAN routers shape two ingress devices: each gets its guest filters,
// and each later setup replaces them.
TEST_F(IngressSplit, EachIngressDeviceGetsItsOwnGuestFilters)
{
    kernel::Veth second("jxing1");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        setup(10000);
        setup_on(second, 20000);
        EXPECT_EQ(guest_filters(), kBothGuestFilters);
        EXPECT_EQ(guest_filters_of(second), kBothGuestFilters);
    }
}

// tc's batch reader ends a line at '#', which the kernel allows in a device
// name: "filter del dev jxh#1 parent 2:0 prio 1" would reach tc as "filter del
// dev jxh" and delete every filter of the device jxh, with exit code 0.
TEST_F(IngressSplit, DeviceNameWithHashReachesNoOtherDevice)
{
    kernel::Veth victim("jxh");
    kernel::Veth hashed("jxh#1");
    ASSERT_EQ(kernel::sh("tc qdisc add dev jxh root handle 2: htb").code, 0);
    ASSERT_EQ(kernel::sh("tc filter add dev jxh parent 2: prio 5 protocol ip u32 match ip dst "
                         "10.0.0.0/8 flowid 2:1")
                  .code,
              0);
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(failures([&] {
                      jxqos_setup(2, 0, 3, nullptr, nullptr, hashed.c_str(), 0, 0, 10000, 18);
                  }),
                  "jxqos_setup: sw ingress on (jxh#1) failed: (-22)\n");
    }
    EXPECT_EQ(kernel::filters("jxh").size(), 1u);
    EXPECT_EQ(kernel::added_qdiscs("jxh#1").size(), 0u);
}

// ---------------------------------------------------------------- DSCP marking

class DscpMarking : public RealTc {
protected:
    void SetUp() override
    {
        RealTc::SetUp();
        if (const std::string missing = kernel::missing_kinds({"clsact"}); !missing.empty())
            GTEST_SKIP() << missing;
        use(kPpe);
    }
    std::string setup()
    {
        return failures([&] {
            EXPECT_EQ(jxqos_setup(11, 1, 0, dev_.c_str(), nullptr, nullptr, 0, 0, 0, 0), 0);
        });
    }
    static std::string filter_kinds_missing()
    {
        return kernel::missing_kinds({"basic", "pedit", "csum"});
    }

    kernel::Veth dev_{"jxdscp0"};
};

TEST_F(DscpMarking, SetupPutsClsactInPlaceAndFlushRemovesIt)
{
    const std::string logged = setup();
    const auto clsact = kernel::find_qdisc(dev_.name(), "ffff:");
    ASSERT_TRUE(clsact) << describe(kernel::qdiscs(dev_.name()));
    EXPECT_EQ(clsact->kind, "clsact");
    EXPECT_EQ(clsact->parent, "ffff:fff1");
    if (filter_kinds_missing().empty())
        EXPECT_EQ(logged, "");
    else
        EXPECT_EQ(logged, "jxqos_setup: sw egress on (jxdscp0) failed: (256)\n");

    // The device has no root qdisc: tc answers exit code 2 for the root,
    // which teardown reports, and deletes the clsact.
    const std::string flushed =
        failures([&] { EXPECT_EQ(jxqos_flush(11, 1, 0, dev_.c_str(), nullptr, nullptr), 0); });
    EXPECT_EQ(flushed, "jxqos_flush: sw egress on (jxdscp0) failed: (2)\n");
    EXPECT_EQ(kernel::added_qdiscs(dev_.name()).size(), 0u);
}

TEST_F(DscpMarking, SetupAttachesSixteenMarkingFiltersToTheEgressHook)
{
    if (const std::string missing = filter_kinds_missing(); !missing.empty())
        GTEST_SKIP() << missing;
    EXPECT_EQ(setup(), "");
    // Sixteen filters, one per priority: none added twice.
    const std::vector<nlohmann::json> filters = kernel::filters(dev_.name(), "egress");
    EXPECT_EQ(filters.size(), 16u);
    std::set<unsigned> prefs;
    for (const auto &f : filters) {
        const unsigned pref = f.value("pref", 0u);
        SCOPED_TRACE(pref);
        prefs.insert(pref);
        EXPECT_EQ(f.value("kind", ""), "basic");
        EXPECT_EQ(f.value("protocol", ""), pref <= 8 ? "ip" : "ipv6");
        // Each family's filters take the priorities 1 to 8 in turn, by an
        // ematch that every tc prints as text.
        EXPECT_EQ(f["options"].value("ematch", ""),
                  "meta(priority mask 0x0000ffff eq " + std::to_string((pref - 1) % 8 + 1) + ")");
        std::vector<std::string> actions;
        for (const auto &a : f["options"].value("actions", nlohmann::json::array()))
            actions.push_back(a.value("kind", ""));
        const std::vector<std::string> expected_actions =
            pref <= 8 ? std::vector<std::string>{"pedit", "csum"}
                      : std::vector<std::string>{"pedit"};
        EXPECT_EQ(actions, expected_actions);
    }
    std::set<unsigned> expected;
    for (unsigned p = 1; p <= 16; ++p)
        expected.insert(p);
    EXPECT_EQ(prefs, expected);
}

// ---------------------------------------------------------------- teardown

struct TeardownCase {
    const char *name;
    const char *dev;
    const char *qdiscs;  // tc qdisc add arguments after "dev DEV", ';' between
    const char *logged;  // the failure record, or "" for none
};

const TeardownCase kTeardownCases[] = {
    // Nothing to delete: exit code 2 for each; only the root's is reported.
    {"bare", "jxtd0", "", "jxqos_flush: sw egress on (jxtd0) failed: (2)"},
    {"root_and_ingress", "jxtd0", "root handle 2: htb default 2;ingress", ""},
    {"root_and_clsact", "jxtd0", "root handle 2: htb default 2;clsact", ""},
    // Only the command's last word counts: a device whose name holds
    // "ingress" still hears about its missing root qdisc.
    {"name_holds_ingress", "ingress7", "", "jxqos_flush: sw egress on (ingress7) failed: (2)"},
};

void PrintTo(const TeardownCase &c, std::ostream *os) { *os << c.name; }

class Teardown : public RealTc, public ::testing::WithParamInterface<TeardownCase> {
protected:
    void SetUp() override
    {
        RealTc::SetUp();
        if (const std::string missing = kernel::missing_kinds({"htb", "ingress", "clsact"});
            !missing.empty())
            GTEST_SKIP() << missing;
    }
};

// clang-format off
TEST_P(Teardown, DeletesQdiscsAndScriptsAndDecodesRealExitCodes)
{
    const TeardownCase &c = GetParam();
    kernel::Veth dev(c.dev);
    std::string all = c.qdiscs;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        ASSERT_EQ(kernel::sh("tc qdisc add dev " + dev.name() + " " + all.substr(start, end - start)).code, 0);
        start = end + 1;
    }
    const std::vector<std::string> scripts{".setup", "-tafilter.setup", "-guestfilter.setup",
                                           "-ppelanfilter.setup", "-qcadscpfilter.setup",
                                           ".switch", ".change"};
    for (const auto &suffix : scripts)
        std::ofstream("/var/tc-" + dev.name() + suffix) << "qdisc add dev x\n";
    // clang-format on

    const std::string logged =
        failures([&] { EXPECT_EQ(jxqos_flush(2, 1, 0, dev.c_str(), nullptr, nullptr), 0); });
    EXPECT_EQ(logged, c.logged[0] ? std::string(c.logged) + "\n" : "") << logged;
    EXPECT_EQ(kernel::added_qdiscs(dev.name()).size(), 0u)
        << describe(kernel::added_qdiscs(dev.name()));
    for (const auto &suffix : scripts)
        EXPECT_FALSE(testsupport::file_exists("/var/tc-" + dev.name() + suffix)) << suffix;
}

INSTANTIATE_TEST_SUITE_P(Devices, Teardown, ::testing::ValuesIn(kTeardownCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cake

struct CakeCase {
    const char *name;
    uint32_t line_type;
    uint32_t egress_variant;
    uint32_t ingress_variant;
    const char *side;  // "sw egress" or "sw ingress"
};

const CakeCase kCakeCases[] = {
    {"egress", 2, 1, 0, "sw egress"},
    {"egress_ack", 2, 3, 0, "sw egress"},
    {"egress_atm", 5, 1, 0, "sw egress"},
    {"ingress_unshaped", 2, 0, 1, "sw ingress"},
    {"ingress_fair_ptm", 6, 0, 2, "sw ingress"},
};

void PrintTo(const CakeCase &c, std::ostream *os) { *os << c.name; }

class Cake : public RealTc, public ::testing::WithParamInterface<CakeCase> {};

// The cake lines carry the platform's preset and option: a stock tc refuses
// them, and the library must say so rather than report success.
TEST_P(Cake, StockTcRefusesThePlatformCakeAndTheFailureIsReported)
{
    const CakeCase &c = GetParam();
    kernel::Veth dev("jxcake0");
    const char *egress = c.egress_variant != 0 ? dev.c_str() : nullptr;
    const char *ingress = c.ingress_variant != 0 ? dev.c_str() : nullptr;
    const std::string logged = failures([&] {
        EXPECT_EQ(jxqos_setup(c.line_type, c.egress_variant, c.ingress_variant, egress, nullptr,
                              ingress, 10000, 18, 20000, 18),
                  0);
    });
    EXPECT_EQ(logged, "jxqos_setup: " + std::string(c.side) + " on (jxcake0) failed: (256)\n");
    EXPECT_EQ(kernel::added_qdiscs(dev.name()).size(), 0u)
        << describe(kernel::added_qdiscs(dev.name()));
    EXPECT_EQ(testsupport::file_text("/var/tc-jxcake0-tafilter.setup"),
              "filter add dev jxcake0 parent 10:0 tafilter action pass\n");
}

INSTANTIATE_TEST_SUITE_P(Profiles, Cake, ::testing::ValuesIn(kCakeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ ingress redirect

// The caller's redirect of the WAN's incoming traffic into the ingress
// shaper's device, run line by line exactly as the operator's guide and the caller's
// guide give it (the build reads both), on a WAN device eth0 of this test's
// own network namespace.
class IngressRedirect : public RealTc {
protected:
    void SetUp() override
    {
        RealTc::SetUp();
        if (const std::string missing = kernel::missing_kinds({"ingress", "u32"}); !missing.empty())
            GTEST_SKIP() << missing;
        // The recipe's own failures must fail the test: the device kind and
        // the action it needs are probed apart from it.
        if (kernel::sh("ip link add jxifbprobe type ifb >/dev/null 2>&1 && ip link del jxifbprobe")
                .code != 0)
            GTEST_SKIP() << "kernel lacks the ifb device";
        if (kernel::sh("tc actions add action mirred egress redirect dev lo index 77 >/dev/null "
                       "2>&1 && tc actions flush action mirred >/dev/null 2>&1")
                .code != 0)
            GTEST_SKIP() << "kernel lacks tc kind(s): mirred";
    }
    void TearDown() override { kernel::sh("ip link del ifb0 >/dev/null 2>&1"); }

    static std::vector<std::string> lines(const std::string &recipe)
    {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < recipe.size()) {
            size_t end = recipe.find('\n', start);
            if (end == std::string::npos)
                end = recipe.size();
            if (end > start)
                out.push_back(recipe.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    static void run(const std::string &command)
    {
        const kernel::Output result = kernel::sh(command + " 2>&1");
        EXPECT_EQ(result.code, 0) << command << "\n" << result.out;
    }

    // Packets the ifb device took in: what the redirect handed it.
    static uint64_t ifb_packets()
    {
        const kernel::Output link = kernel::sh("ip -s -j link show dev ifb0");
        const nlohmann::json doc = nlohmann::json::parse(link.out, nullptr, false);
        if (doc.is_discarded() || !doc.is_array() || doc.empty())
            return 0;
        return doc[0]["stats64"]["rx"].value("packets", uint64_t{0});
    }

    // Datagrams sent out of the WAN device's peer, so that they come in on
    // the WAN device (a fixed neighbour entry spares the ARP).
    void send_into_wan(int count)
    {
        EXPECT_EQ(kernel::send_datagrams("198.51.100.2", count), count);
        usleep(200 * 1000);
    }

    void expect_redirect_in_place()
    {
        const auto ingress = kernel::find_qdisc("eth0", "ffff:");
        ASSERT_TRUE(ingress) << describe(kernel::qdiscs("eth0"));
        EXPECT_EQ(ingress->kind, "ingress");
        const uint64_t before = ifb_packets();
        send_into_wan(10);
        EXPECT_GE(ifb_packets(), before + 10) << "the redirect did not hand ifb0 the WAN's packets";
    }

    kernel::Veth wan_{"eth0"};
};

TEST_F(IngressRedirect, TheDocumentedLinesRedirectEveryPacketAndAgainAfterAFlush)
{
    ASSERT_EQ(std::string(kRedirectRecipeGuide), std::string(kRedirectRecipeOperators))
        << "the caller's guide and the operator's guide give different redirect recipes";
    const std::vector<std::string> recipe = lines(kRedirectRecipeOperators);
    ASSERT_EQ(recipe.size(), 3u) << kRedirectRecipeOperators;
    ASSERT_EQ(kernel::sh("ip addr add 198.51.100.1/24 dev eth0p && ip neigh add 198.51.100.2 "
                         "lladdr 02:00:00:00:00:02 dev eth0p nud permanent")
                  .code,
              0);

    for (const std::string &command : recipe)
        run(command);
    expect_redirect_in_place();

    // A teardown of the WAN device takes the ingress qdisc and the redirect
    // with it; the documents' last two lines make them again.
    failures([] { jxqos_flush(2, 1, 0, "eth0", nullptr, nullptr); });
    EXPECT_FALSE(kernel::find_qdisc("eth0", "ffff:")) << describe(kernel::qdiscs("eth0"));
    for (size_t i = 1; i < recipe.size(); ++i)
        run(recipe[i]);
    expect_redirect_in_place();
}

}  // namespace
