#include "kernel.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace kernel {

Output sh(const std::string &cmdline)
{
    Output result{-1, {}};
    FILE *pipe = popen(cmdline.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string capture_stderr(const std::function<void()> &fn)
{
    std::fflush(stderr);
    const int saved = dup(2);
    const int sink = memfd_create("stderr", 0);
    if (saved < 0 || sink < 0) {
        fn();
        return "<stderr not captured>";
    }
    dup2(sink, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    ssize_t n;
    lseek(sink, 0, SEEK_SET);
    while ((n = read(sink, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(sink);
    return text;
}

namespace {

// tc prints one "match" key per 32-bit key of a u32 filter, all in one
// object; a JSON object keeps only one of them. Each gets a number of its own
// ("match#0000", ...) so that every one survives the parse, in order.
std::string number_match_keys(const std::string &text)
{
    const std::string key = "\"match\":";
    std::string out;
    std::size_t from = 0;
    unsigned count = 0;
    for (std::size_t at; (at = text.find(key, from)) != std::string::npos; from = at + key.size()) {
        char number[16];
        std::snprintf(number, sizeof number, "#%04u", count++);
        out.append(text, from, at - from).append("\"match").append(number).append("\":");
    }
    return out.append(text, from, std::string::npos);
}

// The numbered keys of one filter's options as the array "matches".
void gather_matches(nlohmann::json &options)
{
    nlohmann::json matches = nlohmann::json::array();
    for (auto it = options.begin(); it != options.end();) {
        if (it.key().starts_with("match#")) {
            matches.push_back(*it);
            it = options.erase(it);
        } else {
            ++it;
        }
    }
    if (!matches.empty())
        options["matches"] = std::move(matches);
}

nlohmann::json tc_json(const std::string &args)
{
    const Output out = sh("tc -j " + args + " 2>/dev/null");
    if (out.code != 0 || out.out.empty())
        return nlohmann::json::array();
    return nlohmann::json::parse(number_match_keys(out.out), nullptr, false);
}

std::string parent_of(const nlohmann::json &entry)
{
    if (entry.value("root", false))
        return "root";
    return entry.value("parent", std::string());
}

// "1Mbit", "299Kbit", "1.5Gbit", "800bit" in bit/s.
uint64_t text_rate_bit(const std::string &word)
{
    char *end = nullptr;
    const double number = std::strtod(word.c_str(), &end);
    const std::string unit = end != nullptr ? end : "";
    double scale = 1;
    if (unit == "Kbit")
        scale = 1e3;
    else if (unit == "Mbit")
        scale = 1e6;
    else if (unit == "Gbit")
        scale = 1e9;
    else if (unit == "Tbit")
        scale = 1e12;
    return static_cast<uint64_t>(number * scale + 0.5);
}

Class class_from_text(const std::string &line)
{
    std::istringstream words(line);
    std::string word;
    Class c;
    words >> word >> c.kind >> c.handle;  // "class htb 2:1"
    while (words >> word) {
        std::string value;
        if (word == "root") {
            c.parent = "root";
            continue;
        }
        if (!(words >> value))
            break;
        if (word == "parent")
            c.parent = value;
        else if (word == "rate")
            c.rate_bit = text_rate_bit(value);
        else if (word == "ceil")
            c.ceil_bit = text_rate_bit(value);
        else if (word == "burst")
            c.burst = std::strtoull(value.c_str(), nullptr, 10);
        else if (word == "overhead")
            c.overhead = std::strtoll(value.c_str(), nullptr, 10);
    }
    return c;
}

}  // namespace

uint64_t json_size(const nlohmann::json &value)
{
    if (value.is_number())
        return value.get<uint64_t>();
    if (value.is_string())
        return std::strtoull(value.get<std::string>().c_str(), nullptr, 10);
    return 0;
}

std::vector<Qdisc> qdiscs(const std::string &dev)
{
    std::vector<Qdisc> out;
    for (const auto &entry : tc_json("-d qdisc show dev " + dev)) {
        out.push_back({entry.value("kind", std::string()), entry.value("handle", std::string()),
                       parent_of(entry), entry.value("options", nlohmann::json::object()),
                       entry.value("stab", nlohmann::json::object())});
    }
    return out;
}

std::optional<Qdisc> find_qdisc(const std::string &dev, const std::string &handle)
{
    for (const Qdisc &q : qdiscs(dev)) {
        if (q.handle == handle)
            return q;
    }
    return std::nullopt;
}

std::vector<Qdisc> added_qdiscs(const std::string &dev)
{
    std::vector<Qdisc> out;
    for (const Qdisc &q : qdiscs(dev)) {
        if (q.kind != "noqueue")
            out.push_back(q);
    }
    return out;
}

std::vector<Class> classes(const std::string &dev)
{
    std::vector<Class> out;
    const Output text = sh("tc -j class show dev " + dev + " 2>/dev/null");
    if (text.out.find('[') == 0) {
        for (const auto &entry : nlohmann::json::parse(text.out, nullptr, false)) {
            Class c;
            c.kind = entry.value("class", std::string());
            c.handle = entry.value("handle", std::string());
            c.parent = parent_of(entry);
            if (entry.contains("rate"))
                c.rate_bit = json_rate_bit(entry["rate"]);
            if (entry.contains("ceil"))
                c.ceil_bit = json_rate_bit(entry["ceil"]);
            if (entry.contains("burst"))
                c.burst = json_size(entry["burst"]);
            c.overhead = entry.value("overhead", int64_t{0});
            out.push_back(c);
        }
        return out;
    }
    std::istringstream lines(text.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("class ", 0) == 0)
            out.push_back(class_from_text(line));
    }
    return out;
}

std::optional<Class> find_class(const std::string &dev, const std::string &handle)
{
    for (const Class &c : classes(dev)) {
        if (c.handle == handle)
            return c;
    }
    return std::nullopt;
}

namespace {

// `tc filter show` as text, for a tc whose JSON output breaks on a kind's
// text-only printer (the ematch of basic filters, in some versions): the
// filter lines that carry a handle, with the kinds of their actions.
std::vector<nlohmann::json> filters_from_text(const std::string &text)
{
    std::vector<nlohmann::json> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "filter") {
            std::vector<std::string> tokens;
            while (words >> word)
                tokens.push_back(word);
            const auto after = [&](const std::string &key) -> std::string {
                for (size_t i = 0; i + 1 < tokens.size(); ++i) {
                    if (tokens[i] == key)
                        return tokens[i + 1];
                }
                return "";
            };
            const std::string pref = after("pref");
            if (pref.empty() || (after("handle").empty() && after("flowid").empty()))
                continue;  // the header line of a priority
            nlohmann::json entry{{"parent", after("parent")},
                                 {"protocol", after("protocol")},
                                 {"pref", std::stoul(pref)},
                                 {"kind", ""},
                                 {"options", nlohmann::json::object()}};
            for (size_t i = 0; i + 2 < tokens.size(); ++i) {
                if (tokens[i] == "pref")
                    entry["kind"] = tokens[i + 2];
            }
            if (!after("flowid").empty())
                entry["options"]["flowid"] = after("flowid");
            out.push_back(entry);
        } else if (word == "action" && !out.empty()) {
            std::string order, number, kind;
            words >> order >> number >> kind;  // "action order 1: pedit ..."
            if (order == "order")
                out.back()["options"]["actions"].push_back(
                    nlohmann::json::object({{"kind", kind}}));
        }
    }
    return out;
}

}  // namespace

std::vector<nlohmann::json> filters(const std::string &dev, const std::string &args)
{
    std::vector<nlohmann::json> out;
    const nlohmann::json shown = tc_json("filter show dev " + dev + " " + args);
    if (shown.is_discarded())
        return filters_from_text(sh("tc filter show dev " + dev + " " + args + " 2>/dev/null").out);
    for (auto entry : shown) {
        const auto options = entry.find("options");
        // u32 lists its hash table as a node of its own: only the key nodes count.
        if (options == entry.end() ||
            (entry.value("kind", "") == "u32" && !options->contains("flowid") &&
             !options->contains("actions")))
            continue;
        gather_matches(*options);
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

const char *const kProbeDev = "jxprobe0";

// clang-format off
bool probe(const std::string &kind)
{
    const std::string dev = kProbeDev;
    const std::string q = "tc qdisc ";
    const std::string quiet = " >/dev/null 2>&1";
    const auto ok = [&](const std::string &cmd) { return sh(cmd + quiet).code == 0; };
    sh(q + "del dev " + dev + " root" + quiet);
    sh(q + "del dev " + dev + " clsact" + quiet);
    sh(q + "del dev " + dev + " ingress" + quiet);
    if (kind == "clsact" || kind == "ingress")
        return ok(q + "add dev " + dev + " " + kind);
    static const std::map<std::string, std::string> qdisc_args{
        {"tbf", "rate 1mbit burst 1600 latency 50ms"}, {"prio", ""}, {"htb", ""},
        {"fq_codel", ""},                               {"cake", ""},
    };
    if (const auto it = qdisc_args.find(kind); it != qdisc_args.end())
        return ok(q + "add dev " + dev + " root handle 1: " + kind + " " + it->second);
    // Classifiers and actions: on the ingress hook of a clsact.
    if (!ok(q + "add dev " + dev + " clsact"))
        return false;
    const std::string f = "tc filter add dev " + dev + " ingress prio 1 protocol ip ";
    static const std::map<std::string, std::string> filter_args{
        {"u32", "u32 match u32 0 0 flowid 1:1"},
        {"basic", "basic match 'meta(priority mask 0xffff eq 0x1)' flowid 1:1"},
        {"pedit", "u32 match u32 0 0 action pedit ex munge ip dsfield set 0xc0 retain 0xfc"},
        {"csum", "u32 match u32 0 0 action csum ip"},
        {"skbedit", "u32 match u32 0 0 action skbedit priority 1:1"},
    };
    const auto it = filter_args.find(kind);
    return it != filter_args.end() && ok(f + it->second);
}
// clang-format on

}  // namespace

bool has_kind(const std::string &kind)
{
    static std::map<std::string, bool> known;
    static bool probe_dev_made = false;
    if (const auto it = known.find(kind); it != known.end())
        return it->second;
    if (!probe_dev_made) {
        sh(std::string("ip link add ") + kProbeDev +
           " type veth peer name jxprobe1 >/dev/null 2>&1");
        probe_dev_made = true;
    }
    return known[kind] = probe(kind);
}

std::string missing_kinds(std::initializer_list<const char *> kinds)
{
    std::string missing;
    for (const char *kind : kinds) {
        if (!has_kind(kind))
            missing += (missing.empty() ? "" : ", ") + std::string(kind);
    }
    return missing.empty() ? "" : "kernel lacks tc kind(s): " + missing;
}

Veth::Veth(std::string name) : name_(std::move(name))
{
    sh("ip link add " + name_ + " type veth peer name " + name_ + "p >/dev/null 2>&1");
    sh("ip link set " + name_ + " up >/dev/null 2>&1");
    sh("ip link set " + name_ + "p up >/dev/null 2>&1");
}

Veth::~Veth() { sh("ip link del " + name_ + " >/dev/null 2>&1"); }

void enter_private_network(const std::string &tc_dir)
{
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "cannot make a private network namespace (%s): the real tc tests need root "
                     "or user namespaces, and never touch the machine's devices\n",
                     std::strerror(errno));
        std::exit(2);
    }
    sh("ip link set lo up >/dev/null 2>&1");
    const char *path = std::getenv("PATH");
    const std::string new_path = tc_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    setenv("PATH", new_path.c_str(), 1);
}

}  // namespace kernel
