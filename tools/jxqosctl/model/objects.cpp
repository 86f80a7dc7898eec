// SPDX-License-Identifier: MIT
#include "model/objects.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace jxqosctl {
namespace {

// The length of a prefix from "24" or, for IPv4, a netmask "255.255.255.0"
// (the library writes the form it was given); none for a length beyond the
// address or a mask that is not contiguous.
std::optional<unsigned> prefix_length(const std::string &text, bool v6)
{
    const unsigned bits_max = v6 ? 128 : 32;
    if (!v6 && text.find('.') != std::string::npos) {
        in_addr mask{};
        if (inet_pton(AF_INET, text.c_str(), &mask) != 1)
            return std::nullopt;
        const uint32_t m = ntohl(mask.s_addr);
        const unsigned ones = static_cast<unsigned>(__builtin_popcount(m));
        if (ones != 0 && m != ~((1u << (32 - ones)) - 1) && ones != 32)
            return std::nullopt;
        return ones;
    }
    // Three characters are enough for the longest length, 128. The digit test below refuses signs
    // and blanks whatever to_u64 makes of them.
    const std::optional<uint64_t> len = text.size() <= 3 ? to_u64(text) : std::nullopt;
    if (!len || *len > bits_max || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<unsigned>(*len);
}

Json prefix_keys(const std::string &prefix, bool v6)
{
    const size_t slash = prefix.find('/');
    const std::string addr = prefix.substr(0, slash);
    const unsigned bits_max = v6 ? 128 : 32;
    // Without a slash the prefix is a single host, so the full address length stands.
    unsigned len = bits_max;
    if (slash != std::string::npos) {
        const std::optional<unsigned> given = prefix_length(prefix.substr(slash + 1), v6);
        // "?" marks a prefix that cannot be read. It cannot equal a real key, since those contain
        // a slash and an @.
        if (!given)
            return Json::array({"?"});
        len = *given;
    }
    unsigned char bytes[16] = {};
    if (inet_pton(v6 ? AF_INET6 : AF_INET, addr.c_str(), bytes) != 1)
        return Json::array({"?"});
    Json keys = Json::array();
    // Rounded up, so a /48 takes two words, the second with mask ffff0000 at offset 28, and a /0
    // takes none and gives an empty array.
    const unsigned words = (len + 31) / 32;
    for (unsigned w = 0; w < words; ++w) {
        uint32_t value = 0;
        for (unsigned b = 0; b < 4; ++b)
            value = (value << 8) | bytes[w * 4 + b];
        // The rounding keeps this between 1 and 32, so the shift in the next statement stays below
        // 32.
        const unsigned bits = std::min(32u, len - w * 32);
        const uint32_t mask = bits == 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
        char key[48];
        std::snprintf(key, sizeof key, "%x/%x@%u", value & mask, mask, (v6 ? 24 : 16) + 4 * w);
        keys.push_back(key);
    }
    return keys;
}

// A text field of tc's answer, "" where it is missing or of another type.
std::string string_of(const Json &object, const char *key)
{
    if (!object.is_object())
        return "";
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string dump_json(const Json &doc, int indent)
{
    // An indent of -1, as options_text passes, puts the whole text on one line.
    return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string TcObject::key() const
{
    // A filter has no handle here, so parent, pref and protocol identify it. With pref 0 the kind
    // takes the place of both.
    if (object == "filter") {
        std::string k = "filter " + parent;
        if (pref != 0)
            k += " pref " + std::to_string(pref) + " " + protocol;
        else
            k += " " + kind;
        return k;
    }
    return object + " " + handle;
}

std::string qdisc_handle(std::string_view handle)
{
    if (handle == "ffff:ffff")
        return "root";
    const size_t colon = handle.find(':');
    // Only a minor of exactly "0" is dropped: "10:0" becomes "10:", while "2:1" and "ffff:fff1"
    // stay as they are.
    if (colon != std::string_view::npos && handle.substr(colon + 1) == "0")
        return std::string(handle.substr(0, colon + 1));
    return std::string(handle);
}

std::string parent_of_qdisc(std::string_view parent) { return qdisc_handle(parent); }

std::string parent_of_class(std::string_view parent)
{
    // qdisc_handle has to run first: it turns "2:0" into "2:", and the trailing colon then tells a
    // qdisc from a parent class such as "2:1".
    const std::string p = qdisc_handle(parent);
    return p.ends_with(':') ? "root" : p;
}

TcObject object_of_line(const tcline::Line &line)
{
    // The line is stored along with the names because platform_kind() below reads it. Fields taken
    // with -> further down must be part of the shape's pattern; those read through number() may be
    // absent.
    TcObject o;
    o.dev = line.dev();
    o.object = line.object();
    o.kind = line.kind();
    o.line = line;
    auto number = [&](const char *name) -> uint64_t {
        const tcline::Field *f = line.field(name);
        // A missing field and an unreadable one both count as 0.
        return f != nullptr ? to_u64(f->value, 0).value_or(0) : 0;
    };
    auto has = [&](const char *name) { return line.field(name) != nullptr; };
    if (o.object == "qdisc") {
        if (o.kind == "clsact") {
            // The kernel gives clsact this handle and parent itself, so they are set here rather
            // than taken from the line.
            o.handle = "ffff:";
            o.parent = "ffff:fff1";
        } else {
            // tc takes only the major of a qdisc handle: "2:2" makes 2:.
            const std::string handle = line.handle();
            // With no colon in the handle, npos + 1 wraps to 0 and the result is empty.
            o.handle = handle.substr(0, handle.find(':') + 1);
            o.parent = parent_of_qdisc(line.parent());
        }
    } else if (o.object == "class") {
        o.handle = line.handle();
        o.parent = parent_of_class(line.parent());
    } else {
        o.parent = qdisc_handle(line.parent());
        // A line without a priority leaves 0, which key() treats as none given.
        o.pref = static_cast<uint32_t>(number("prio"));
        const tcline::Field *protocol = line.field("protocol");
        o.protocol = protocol != nullptr ? protocol->value : "all";
    }
    // Platform kinds keep an empty options object; only their identity and their line are filled
    // in.
    if (o.platform_kind())
        return o;
    if (o.kind == "tbf") {
        // Scripts write kbit and ms, tc reports bit/s and microseconds: 20000kbit becomes 20000000
        // and 50ms becomes 50000.
        o.options["rate"] = number("rate") * 1000;
        o.options["burst"] = number("burst");
        o.options["latency"] = number("latency") * 1000;
        o.options["mpu"] = number("mpu");
        if (has("stab_overhead")) {
            // A number beyond what the kernel keeps is kept as written: it
            // then differs from whatever the kernel holds.
            const std::string &overhead = line.field("stab_overhead")->value;
            int64_t value = 0;
            const auto [end, ec] =
                std::from_chars(overhead.data(), overhead.data() + overhead.size(), value);
            // The error code catches a value beyond int64_t, the end pointer any text left after
            // the digits.
            if (ec == std::errc() && end == overhead.data() + overhead.size())
                o.options["stab_overhead"] = value;
            else
                o.options["stab_overhead"] = overhead;
            o.options["stab_mtu"] = number("stab_mtu");
            o.options["stab_mpu"] = number("stab_mpu");
            o.options["stab_tsize"] = number("stab_tsize");
            o.options["stab_linklayer"] = line.field("stab_linklayer")->value;
        }
    } else if (o.kind == "htb" && o.object == "qdisc") {
        // tc reads the default class in hex.
        o.options["default"] = to_u64(line.field("default")->value, 16).value_or(0);
    } else if (o.kind == "htb") {
        // The htb qdisc was taken by the branch above, so this is an htb class.
        o.options["rate"] = number("rate") * 1000;
        o.options["ceil"] = number("ceil") * 1000;
        o.options["burst"] = number("burst");
        o.options["overhead"] = number("overhead");
    } else if (o.kind == "prio") {
        o.options["bands"] = number("bands");
        o.options["priomap"] = line.field("priomap")->value;
    } else if (o.kind == "u32") {
        o.options["flowid"] = line.field("flowid")->value;
        // Relies on the protocol set earlier to choose between the IPv4 and IPv6 layouts.
        o.options["match"] = prefix_keys(line.field("dst")->value, o.protocol == "ipv6");
    }
    return o;
}

std::string action_text(const Json &action)
{
    const std::string kind = string_of(action, "kind");
    std::string out = "action " + (kind.empty() ? std::string("?") : kind);
    // tc's answer is not trusted: an action, its control or its stats of
    // another type than an object shows what can be read of it.
    if (!action.is_object())
        return out;
    // A target device selects the mirred wording; any other action shows its control type, as in
    // "action gact drop".
    if (action.contains("to_dev"))
        out += " " + string_of(action, "direction") + " " + string_of(action, "mirred_action") +
               " dev " + string_of(action, "to_dev");
    else if (const std::string control = string_of(action.value("control_action", Json()), "type");
             !control.empty())
        out += " " + control;
    // Stats without a packet count read as "(0 pkt)"; without stats nothing is added.
    if (const auto stats = action.find("stats"); stats != action.end() && stats->is_object())
        out += " (" + std::to_string(json_u64(stats->value("packets", Json(0)))) + " pkt)";
    return out;
}

std::string redirect_target(const TcObject &o)
{
    const auto actions = o.options.find("actions");
    if (o.object != "filter" || actions == o.options.end() || !actions->is_array())
        return "";
    for (const Json &action : *actions) {
        // The first redirect wins. A mirror action is passed over, since it only copies the
        // packet.
        if (string_of(action, "kind") == "mirred" &&
            string_of(action, "mirred_action") == "redirect")
            return string_of(action, "to_dev");
    }
    return "";
}

std::string options_text(const TcObject &o)
{
    std::string out;
    auto add = [&](const std::string &text) { out += (out.empty() ? "" : " ") + text; };
    // Options appear in the order they were inserted, as Json is an ordered type. Nulls, objects
    // and arrays other than match and actions are left out.
    for (const auto &[name, value] : o.options.items()) {
        if (name.ends_with("_text"))
            continue;
        // The division drops a remainder, so 1500 bit/s reads "1kbit". A rate held as a string
        // skips this branch and is printed as written.
        if ((name == "rate" || name == "ceil" || name == "bandwidth") && value.is_number())
            add(name + " " + std::to_string(json_u64(value) / 1000) + "kbit");
        else if ((name == "burst" || name == "cburst" || name == "mpu") && value.is_number())
            add(name + " " + std::to_string(json_u64(value)) + "b");
        else if (name == "latency" && value.is_number())
            add(name + " " + std::to_string(json_u64(value) / 1000) + "ms");
        else if (name == "match" && value.is_array()) {
            // Each key gets its own "match" word, so an IPv6 prefix can show several.
            for (const Json &key : value)
                add("match " + (key.is_string() ? key.get<std::string>() : dump_json(key, -1)));
        } else if (name == "actions" && value.is_array()) {
            for (const Json &action : value)
                add(action_text(action));
        } else if (value.is_string())
            add(name + " " + value.get<std::string>());
        else if (value.is_number() || value.is_boolean())
            add(name + " " + dump_json(value, -1));
    }
    return out;
}

std::string counters_text(const Counters &c)
{
    // Backlog combines two counters, bytes then packets: 3028 and 2 read "backlog 3028b 2p".
    return "sent " + std::to_string(c.bytes) + " bytes " + std::to_string(c.packets) +
           " pkt, dropped " + std::to_string(c.drops) + ", overlimits " +
           std::to_string(c.overlimits) + ", requeues " + std::to_string(c.requeues) +
           ", backlog " + std::to_string(c.backlog) + "b " + std::to_string(c.qlen) + "p";
}

}  // namespace jxqosctl
