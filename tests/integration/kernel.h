/* SPDX-License-Identifier: MIT */
// What the kernel holds, read back through the machine's real tc, and the
// network namespace the integration tests run in.
#ifndef JXQOS_TESTS_INTEGRATION_KERNEL_H
#define JXQOS_TESTS_INTEGRATION_KERNEL_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kernel {

// Runs a command line through /bin/sh: its exit code and its standard output.
struct Output {
    int code;
    std::string out;
};
Output sh(const std::string &cmdline);

// The text that fn wrote to file descriptor 2, the platform logger's records
// and tc's own complaints among it.
std::string capture_stderr(const std::function<void()> &fn);

struct Qdisc {
    std::string kind;
    std::string handle;  // as tc prints it: "2:", "ffff:"
    std::string parent;  // "root" for the root qdisc
    nlohmann::json options;
    nlohmann::json stab;
};
// `tc -j -d qdisc show dev DEV`.
std::vector<Qdisc> qdiscs(const std::string &dev);
std::optional<Qdisc> find_qdisc(const std::string &dev, const std::string &handle);
// The qdiscs a test or the library put there: everything but the device's
// default noqueue.
std::vector<Qdisc> added_qdiscs(const std::string &dev);

struct Class {
    std::string kind;
    std::string handle;
    std::string parent;  // "root" for a class at the top of its qdisc
    uint64_t rate_bit = 0;
    uint64_t ceil_bit = 0;
    uint64_t burst = 0;
    int64_t overhead = 0;
};
// `tc -j class show dev DEV`. iproute2 6.1 prints htb classes as text even
// with -j; that text is read instead then.
std::vector<Class> classes(const std::string &dev);
std::optional<Class> find_class(const std::string &dev, const std::string &handle);

// The filter nodes of `tc -j filter show dev DEV [ARGS]` that carry options
// (the header entries of each priority are left out). A u32 filter's keys
// are its options' array "matches", in the order tc prints them.
std::vector<nlohmann::json> filters(const std::string &dev, const std::string &args = "");

// A bandwidth of tc's JSON (bytes per second) in bit/s.
inline uint64_t json_rate_bit(const nlohmann::json &bytes_per_second)
{
    return bytes_per_second.get<uint64_t>() * 8;
}
// A size of tc's JSON: a number, or text such as "3200b/1".
uint64_t json_size(const nlohmann::json &value);

// Kernel kinds: qdiscs (tbf, prio, htb, fq_codel, cake, clsact, ingress),
// classifiers (u32, basic with the meta ematch) and actions (pedit, csum,
// skbedit). Probed once per process on a scratch veth.
bool has_kind(const std::string &kind);
// "" when the kernel has every kind, else "kernel lacks tc kind(s): a, b".
std::string missing_kinds(std::initializer_list<const char *> kinds);

// A veth pair whose first end is the device under test; removed again at
// destruction.
class Veth {
public:
    explicit Veth(std::string name);
    ~Veth();
    Veth(const Veth &) = delete;
    Veth &operator=(const Veth &) = delete;
    const std::string &name() const { return name_; }
    const char *c_str() const { return name_.c_str(); }

private:
    std::string name_;
};

// Sends count UDP datagrams of 200 bytes to port 9 of an IPv4 address: the
// number sent.
int send_datagrams(const char *address, int count);

// Moves the test process into a network namespace of its own (after the
// private mount namespace); refuses to run any test when that fails, so that
// no test ever touches the machine's own devices. Puts the real tc first on
// PATH for the library to find.
void enter_private_network(const std::string &tc_dir);

}  // namespace kernel

#endif
