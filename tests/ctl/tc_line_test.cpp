// SPDX-License-Identifier: MIT
// The one line model: every shape of line the library writes, from text to
// fields and back to the same text; text of no known shape is an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "guest.h"
#include "model/objects.h"
#include "model/tc_line.h"
#include "profiles/cake.h"
#include "profiles/dscp_marking.h"
#include "profiles/ingress_split.h"
#include "profiles/nss.h"
#include "profiles/ppe.h"
#include "profiles/token_bucket.h"
#include "tc_script.h"

namespace {

// One row of the table: a line as the library writes it, and what the model should read from it.
// An empty string means the line has no such part: "qdisc add dev eth0 clsact" has neither handle
// nor parent, and a filter del has no kind.
struct LineCase {
    const char *text;
    const char *object;
    const char *kind;
    // Compared as the line spells it, so "2:0", "3:" and "2000b:" stay distinct forms. For a class
    // line this is the classid: "class add dev eth0 parent 10:0 classid 10:1f ..." is expected to
    // give "10:1f".
    const char *handle;
    const char *parent;
    // "name=value" of some options, "name=value unit" where it has a unit
    std::vector<const char *> options;
};

// clang-format off
const LineCase kLines[] = {
    {"qdisc add dev dev0 handle 2:0 parent ffff:ffff stab linklayer ethernet overhead -4 tsize 100 "
     "mtu 1600 mpu 64 tbf latency 50ms burst 4800 mtu 1600 mpu 64 rate 10000kbit",
     "qdisc", "tbf", "2:0", "ffff:ffff",
     {"stab_overhead=-4", "stab_tsize=100", "stab_mpu=64", "latency=50 ms", "burst=4800",
      "rate=10000 kbit"}},
    {"qdisc change dev eth1 handle 2:0 parent ffff:ffff tbf latency 50ms burst 3200 mtu 1600 mpu "
     "64 rate 20000kbit",
     "qdisc", "tbf", "2:0", "ffff:ffff", {"mtu=1600", "rate=20000 kbit"}},
    {"qdisc add dev dev0 handle 2:0 parent ffff:ffff grx_tbf limit 62500 burst 3200 overhead "
     "4294967292 rate 10000kbit",
     "qdisc", "grx_tbf", "2:0", "ffff:ffff", {"limit=62500", "overhead=4294967292"}},
    {"qdisc add dev dev0 handle 2:0 parent ffff:ffff isisc_tbf burst 12800 rate 10000kbit", "qdisc",
     "isisc_tbf", "2:0", "ffff:ffff", {"burst=12800"}},
    {"qdisc add dev eth1 handle 1:0 parent ffff:ffff nsstbl burst 3000 rate 20000kbit accel_mode 1",
     "qdisc", "nsstbl", "1:0", "ffff:ffff", {"accel_mode=1"}},
    {"qdisc add dev eth1 handle 1:0 parent ffff:ffff ppetbl burst 3000 rate 20000kbit", "qdisc",
     "ppetbl", "1:0", "ffff:ffff", {"rate=20000 kbit"}},
    {"qdisc add dev eth0 handle 10:0 parent ffff:ffff llq minq 1 maxq 255 default 2", "qdisc",
     "llq", "10:0", "ffff:ffff", {"minq=1", "default=2"}},
    {"qdisc add dev dev0 handle 10:0 parent 2:0 fq_codel", "qdisc", "fq_codel", "10:0", "2:0", {}},
    {"qdisc add dev dev0 handle 10:0 parent 2:1 prio bands 3 priomap 7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 "
     "7",
     "qdisc", "prio", "10:0", "2:1", {"bands=3", "priomap=7 0 1 2 3 4 5 6 7 7 7 7 7 7 7 7"}},
    {"qdisc add dev dev0 handle 10:0 parent 2:0 grx_prio priomap 7 1 2 3 4 5 6 7 8 8 8 8 8 8 8 8",
     "qdisc", "grx_prio", "10:0", "2:0", {}},
    {"qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 10000kbit plimoserv8 raw "
     "overhead 18 atm flows  no-ack-filter tzo-ack-clfy",
     "qdisc", "cake", "10:0", "ffff:ffff",
     {"bandwidth=10000 kbit", "diffserv=plimoserv8", "atm_mode=atm", "flow_mode=flows",
      "ack_filter=no-ack-filter"}},
    {"qdisc add dev ifb0 handle 10:0 parent ffff:ffff cake bandwidth 50000kbit besteffort  "
     "overhead -3 ptm dual-dsthost ingress ack-filter-aggressive tzo-ack-clfy",
     "qdisc", "cake", "10:0", "ffff:ffff",
     {"overhead=-3", "ingress=ingress", "ack_filter=ack-filter-aggressive"}},
    {"qdisc add dev ifb0 handle 2:0 parent ffff:ffff htb default 3", "qdisc", "htb", "2:0",
     "ffff:ffff", {"default=3"}},
    {"qdisc add dev eth0 clsact", "qdisc", "clsact", "", "", {}},
    {"class add dev eth0 parent 10:0 classid 10:1f llq prio 2 weight 40", "class", "llq", "10:1f",
     "10:0", {"prio=2", "weight=40"}},
    {"class change dev ifb0 classid 2:2 parent 2:1 htb rate 12000kbit overhead 22 ceil 20000kbit "
     "burst 3200b",
     "class", "htb", "2:2", "2:1",
     {"rate=12000 kbit", "overhead=22", "ceil=20000 kbit", "burst=3200 b"}},
    {"filter del dev ifb0 parent 2:0 prio 2", "filter", "", "", "2:0", {"prio=2"}},
    {"filter add dev eth0 parent 10:0 tafilter action pass", "filter", "tafilter", "", "10:0",
     {"action=pass"}},
    {"filter add dev ifb0 parent 2:0 prio 1 protocol ip u32 match ip dst 192.168.7.0/24 flowid 2:3",
     "filter", "u32", "", "2:0", {"prio=1", "protocol=ip", "dst=192.168.7.0/24", "flowid=2:3"}},
    {"filter add dev ifb0 parent 2:0 prio 2 protocol ipv6 u32 match ip6 dst fd00:7::/64 flowid 2:3",
     "filter", "u32", "", "2:0", {"protocol=ipv6", "dst=fd00:7::/64"}},
    {"filter add dev ppe0 parent 20:0 prio 4 basic match 'meta(priority mask 0xffff eq 0x4)' action "
     "skbedit priority 2:4 classid 2:4",
     "filter", "basic", "", "20:0", {"meta_priority=0x4", "priority=2:4", "classid=2:4"}},
    {"filter add dev eth0 parent ffff:fff3 prio 7 protocol ip basic match 'meta(priority mask 0xffff "
     "eq 0x7)' action pedit ex munge ip dsfield set 0 retain 0xfc pipe csum ip",
     "filter", "basic", "", "ffff:fff3", {"dsfield=0", "action=pedit"}},
    {"filter add dev eth0 parent ffff:fff3 prio 16 protocol ipv6 basic match 'meta(priority mask "
     "0xffff eq 0x8)' action pedit ex munge offset 0 u16 set 0x200 retain 0xfc0",
     "filter", "basic", "", "ffff:fff3", {"traffic_class=0x200"}},
    {"qdisc add dev eth1 handle 10:0 parent 20:0 nssred limit 0 max 0 avpkt 1400 probability 1 ",
     "qdisc", "nssred", "10:0", "20:0", {"limit=0", "set_default="}},
    {"qdisc add dev eth1 handle 10:0 parent 20:0 nssprio bands 2 accel_mode 7", "qdisc", "nssprio",
     "10:0", "20:0", {"bands=2", "accel_mode=7"}},
    {"qdisc add dev eth1 handle 3: parent 10:3 nssred limit 0 max 0 avpkt 1400 probability 1 "
     "set_default",
     "qdisc", "nssred", "3:", "10:3", {"set_default=set_default"}},
    {"qdisc add dev eth1 handle 2000b: parent 10:b nsspfifo limit 100 accel_mode 7", "qdisc",
     "nsspfifo", "2000b:", "10:b", {"accel_mode=7"}},
    {"qdisc add dev eth1 handle a: parent 10:a nssfq_codel limit 1000 target 15ms interval 100ms "
     "flows 1024 quantum 1600 set_default",
     "qdisc", "nssfq_codel", "a:", "10:a", {"quantum=1600", "target=15ms"}},
    {"qdisc add dev eth1 handle 2000b: parent 10:b nsspfifo limit 100", "qdisc", "nsspfifo",
     "2000b:", "10:b", {"limit=100"}},
    {"qdisc add dev eth1 handle 10:0 parent 20:0 ppeprio bands 4", "qdisc", "ppeprio", "10:0",
     "20:0", {"bands=4"}},
    {"qdisc add dev eth1 handle 3: parent 10:3 ppepfifo limit 10000 set_default", "qdisc",
     "ppepfifo", "3:", "10:3", {"limit=10000"}},
    {"qdisc add dev eth1 handle 1: parent 10:1 ppepfifo limit 100", "qdisc", "ppepfifo", "1:",
     "10:1", {}},
    {"qdisc add dev eth1 handle 2: parent 10:2 ppered limit 128000 max 128000 avpkt 1400 "
     "probability 1 ",
     "qdisc", "ppered", "2:", "10:2", {"max=128000"}},
};
// clang-format on

std::string shown(const tcline::Field &f)
{
    // The unit follows after one blank, so latency 50ms reads "latency=50 ms". An nssfq_codel
    // target of 15ms reads "target=15ms", because there the model keeps the letters in the value
    // and gives no unit. Rows in kLines have to be spelled to match.
    return f.name + "=" + f.value + (f.unit.empty() ? "" : " " + f.unit);
}

// Takes each row from text to fields and back, then counts the shapes met. A failed ASSERT leaves
// the whole test, so the first line that does not parse also hides the rows after it and the count
// at the end.
TEST(TcLine, EveryShapeRoundTripsThroughItsFields)
{
    // Indices of the shapes that rows have matched. Being a set, it counts a shape once however
    // many rows share it, as the two cake lines or the several clsact-like variants of one format
    // may do.
    std::set<size_t> covered;
    for (const LineCase &c : kLines) {
        SCOPED_TRACE(c.text);
        const tcline::Parsed parsed = tcline::parse_line(c.text);
        ASSERT_TRUE(parsed.line) << parsed.error;
        const tcline::Line &line = *parsed.line;
        covered.insert(line.shape);
        // Compared byte for byte, blanks included. The cake rows have two blanks where an optional
        // word is empty ("flows  no-ack-filter"), and a nssred row ends in a blank where
        // set_default is left out; a text() that tidied these would fail here.
        EXPECT_EQ(line.text(), c.text);
        EXPECT_EQ(line.object(), c.object);
        EXPECT_EQ(line.kind(), c.kind);
        EXPECT_EQ(line.handle(), c.handle);
        EXPECT_EQ(line.parent(), c.parent);
        // Only membership is tested, so the order of options does not matter. The size table's
        // options carry the prefix stab_, which keeps the two "mtu 1600" of the first row apart as
        // stab_mtu and mtu.
        std::set<std::string> options;
        for (const tcline::Field &f : line.options())
            options.insert(shown(f));
        // A row lists only the options it cares about. An empty list, as for the grx_prio row with
        // its priomap, checks nothing here and does not claim that the line has no options.
        for (const char *want : c.options)
            EXPECT_TRUE(options.contains(want)) << "no option " << want;
        // Changing a field changes only that value in the text.
        tcline::Line edited = line;
        // Relies on the device being the second field of every shape, right after the command
        // word. A new shape that orders its fields otherwise would have some other value
        // overwritten here, and the dev() check below would fail.
        edited.fields[1].value = "ethX";
        // The edited text goes through the parser again, so this shows both that text() is built
        // from the fields and not from a stored copy, and that the result is still a line of a
        // known shape.
        EXPECT_EQ(tcline::parse_line(edited.text()).line->dev(), "ethX");
    }
    // The table must keep up with the model: a shape added to shapes() without a row in kLines
    // leaves covered one short and fails here, even though every existing row still passes.
    EXPECT_EQ(covered.size(), tcline::shapes().size()) << "a shape without a case in the table";
}

// Parsing has to be strict: what parse_line accepts is exactly what the library could have
// printed, not everything tc itself would understand.
TEST(TcLine, TextOfNoKnownShapeIsAnError)
{
    // Most entries are a good line with one thing wrong, so each pins one rule. To add one, start
    // from a line that parses and change a single detail, or it may be refused for another reason
    // than the one meant. The entry with a line feed joins two good lines: parse_line takes one
    // line, never a script. The 16-byte device name is one too long because the kernel's 16 bytes
    // for a name include the ending NUL.
    const char *const kBad[] = {
        "",
        "qdisc add dev eth0 clsact ",                                      // trailing blank
        "qdisc add dev eth0 handle 10:0 parent ffff:ffff htb default 03",  // leading zero
        "qdisc del dev eth0 handle 10:0 parent ffff:ffff htb default 3",   // del of a qdisc
        "qdisc add dev eth#0 clsact",                                      // batch comment
        "qdisc add dev eth0 handle 10 parent ffff:ffff htb default 3",     // handle lacks ':'
        "class add dev ifb0 classid 2:2 parent 2:1 htb rate 12000 overhead 22 ceil 20000kbit burst "
        "3200b",  // rate lacks unit
        "qdisc add dev eth0 handle 10:0 parent ffff:ffff cake bandwidth 10000kbit diffserv4 raw "
        "overhead 18 atm flows  no-ack-filter tzo-ack-clfy",  // unknown word
        "filter add dev eth0 parent 10:0 tafilter action pass\nqdisc add dev eth0 clsact",
        "qdisc add dev eth0 handle 10:0 parent 2:1 prio bands 3 priomap 1 2 3",  // other map
        "qdisc add dev abcdefghijklmnop clsact",                                 // a 16-byte name
        "qdisc add dev eth\xa0 clsact",  // the kernel's no-break space, which the library refuses
        "qdisc add dev eth0 handle 0x0 parent ffff:ffff htb default 3",  // 0x0 is no handle
        // A word that takes a value, at the end of the line.
        "class add dev eth0 classid 2:1 parent 2:0 htb rate 10000kbit overhead 18 ceil 10000kbit "
        "burst",
        "class add dev eth0 classid 2:1 parent 2:0 htb rate 10000kbit overhead 18 ceil",
        "class add dev eth0 classid 2:1 parent 2:0 htb rate",
        // Hexadecimal with a leading zero, which the library never prints.
        "filter add dev eth0 parent ffff:fff3 prio 7 protocol ip basic match 'meta(priority mask "
        "0xffff eq 0x7)' action pedit ex munge ip dsfield set 0 retain 0x0fc pipe csum ip",
        "filter add dev ppe0 parent 20:0 prio 4 basic match 'meta(priority mask 0xffff eq 0x04)' "
        "action skbedit priority 2:4 classid 2:4",
        "qdisc add dev eth0 handle 0x0fc:0 parent ffff:ffff htb default 2",
        "filter add dev ppe0 parent 20:0 prio 4 basic match 'meta(priority mask 0xffff eq 0x0)' "
        "action skbedit priority 2:4 classid 2:4",  // printf's %#x prints 0 alone
    };
    for (const char *text : kBad) {
        const tcline::Parsed parsed = tcline::parse_line(text);
        EXPECT_FALSE(parsed.line) << text;
        // The error quotes the refused text whole and unchanged, so the empty entry gives "line of
        // no known shape: ''" and a trailing blank stays visible inside the quotes.
        EXPECT_EQ(parsed.error, "line of no known shape: '" + std::string(text) + "'");
    }
}

TEST(TcLine, ScriptPathsNameTheirDeviceAndKind)
{
    // The answer is a list because a device name may itself hold a hyphen, which can leave more
    // than one way to split a path into device and kind. An empty list means the path is no
    // script.
    const auto names = tcline::script_names("/var/tc-eth0-tafilter.setup");
    // "eth0-tafilter" is no device of the library's: its setup script would be eth0's
    // tafilter script, so the path has one reading only.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].dev, "eth0");
    EXPECT_STREQ(names[0].kind->name, "tafilter");
    // Each path breaks one rule: the endings .lock and .switch are no scripts, the device may not
    // be empty, nothing may follow .setup, and the directory has to be /var.
    for (const char *other : {"/var/tc-eth0.lock", "/var/tc-eth0.switch", "/var/tc-.setup",
                              "/var/tc-eth0.setup.tmp", "/tmp/tc-eth0.setup"})
        EXPECT_TRUE(tcline::script_names(other).empty()) << other;

    // A script holds lines of its own device and command word only.
    EXPECT_EQ(tcline::check_script("/var/tc-eth0-tafilter.setup",
                                   "filter add dev eth0 parent 10:0 tafilter action pass\n"),
              "");
    // The line itself is well formed and for the right device; only its command word is wrong,
    // since a .change script may not hold "add". An empty result from check_script means the
    // script is accepted, any other text says why not.
    EXPECT_EQ(tcline::check_script("/var/tc-eth0.change", "qdisc add dev eth0 clsact\n"),
              "command word 'add' in /var/tc-eth0.change");
    EXPECT_EQ(tcline::check_script("/var/tc-eth0.setup", "qdisc add dev eth1 clsact\n"),
              "script /var/tc-eth0.setup holds lines for device 'eth1'");
    // Nothing the library never writes: a filter del outside a guest filter
    // script, a script without its final line feed.
    EXPECT_NE(tcline::check_script("/var/tc-ifb0.setup", "filter del dev ifb0 parent 2:0 prio 2\n"),
              "");
    // The same text was refused just above under /var/tc-ifb0.setup. The path alone makes the
    // difference: the guestfilter kind is what permits a filter del.
    EXPECT_EQ(tcline::check_script("/var/tc-ifb0-guestfilter.setup",
                                   "filter del dev ifb0 parent 2:0 prio 2\n"),
              "");
    // This line would be accepted with its line feed, as the device and the command word both fit,
    // so the error can only come from the missing end.
    EXPECT_EQ(tcline::check_script("/var/tc-eth0.setup", "qdisc add dev eth0 clsact"),
              "script does not end with a line feed");
    EXPECT_EQ(tcline::check_command("tc qdisc del dev eth0 ingress"), "");
    // A batch command is judged by the path it names, and this .lock path is one of those that
    // script_names gave no reading for above.
    EXPECT_EQ(tcline::check_command("tc -batch /var/tc-eth0.lock"),
              "batch run of an unknown script: 'tc -batch /var/tc-eth0.lock'");
}

// A guest prefix reaches the kernel as u32 keys; the library writes the form
// it was given, a length or a dotted netmask, and both mean the same keys.
TEST(LineObject, GuestPrefixKeysFromALengthOrANetmask)
{
    // Returns the u32 keys the model derives for one destination prefix, passing through a full
    // filter line. The check inside is an EXPECT because ASSERT returns without a value and so
    // cannot be used in a lambda that returns one. A line that does not parse gives a null Json,
    // which equals no array of keys.
    const auto keys_of = [](const std::string &dst) {
        const tcline::Parsed parsed = tcline::parse_line(
            "filter add dev ifb0 parent 2:0 prio 1 protocol ip u32 match ip dst " + dst +
            " flowid 2:3");
        EXPECT_TRUE(parsed.line) << parsed.error;
        return parsed.line ? jxqosctl::object_of_line(*parsed.line).options["match"]
                           : jxqosctl::Json();
    };
    EXPECT_EQ(keys_of("192.168.2.0/24"), jxqosctl::Json::array({"c0a80200/ffffff00@16"}));
    EXPECT_EQ(keys_of("192.168.2.0/255.255.255.0"), keys_of("192.168.2.0/24"));
    EXPECT_EQ(keys_of("192.168.2.0/255.0.255.0"), jxqosctl::Json::array({"?"}));
}

// A family's line is one format, printed by its writer and read by the
// model: what the format prints is a line of the model's, field for field.
TEST(LineFormats, TheWritersFormatsAreTheModelsShapes)
{
    char line[256];
    // The numbers follow the order of the line: handle 2:0, parent ffff:ffff, then overhead, mtu
    // and mpu of the size table, then latency, burst, mtu, mpu and rate of the tbf. Handles are
    // printed in hexadecimal. There is no argument for tsize, which is fixed text in the format.
    std::snprintf(line, sizeof line, jxqos::kTbfStabLine, "add", "eth0", 2u, 0u, 0xffffu, 0xffffu,
                  "ethernet", -4, 1600u, 64u, 50u, 4800u, 1600u, 64u, 10000u);
    std::string text(line);
    // The writers' formats end in a line feed, as a script needs, while parse_line takes a line
    // without one.
    text.pop_back();  // its line feed
    tcline::Parsed parsed = tcline::parse_line(text);
    ASSERT_TRUE(parsed.line) << parsed.error;
    EXPECT_EQ(parsed.line->field("stab_overhead")->value, "-4");
    EXPECT_EQ(parsed.line->text(), text);
    // The buffer can be used again because text holds its own copy. This is the format without a
    // size table, so the arguments go straight from the parent to the latency.
    std::snprintf(line, sizeof line, jxqos::kTbfLine, "change", "eth1", 2u, 0u, 0xffffu, 0xffffu,
                  50u, 3200u, 1600u, 64u, 20000u);
    text = line;
    text.pop_back();
    parsed = tcline::parse_line(text);
    ASSERT_TRUE(parsed.line) << parsed.error;
    // The value is the bare number; kbit is kept apart as the field's unit.
    EXPECT_EQ(parsed.line->field("rate")->value, "20000");
}

// A line as a family's format prints it, without its line feed. The format
// stays in the call, where -Wformat checks its arguments.
#define PRINTED(...) \
    printed_line([&](char *out, std::size_t size) { return std::snprintf(out, size, __VA_ARGS__); })

// Runs the lambda that PRINTED makes on a local buffer and returns the text. A template, since
// every lambda has a type of its own. The checks are EXPECTs because the function returns a
// string, where ASSERT does not compile.
template <typename Print>
std::string printed_line(Print print)
{
    char line[512];
    const int n = print(line, sizeof line);
    EXPECT_GT(n, 0);
    // snprintf returns the length the whole text would have had, so 512 or more means the line was
    // cut short; 511 characters and the ending NUL are the most that fit.
    EXPECT_LT(static_cast<std::size_t>(n), sizeof line);
    std::string text(line);
    // Without this check, a format that lost its line feed would have the last character of its
    // final word removed below, and the failure would look like a parsing error.
    EXPECT_TRUE(text.ends_with('\n')) << text;
    text.pop_back();
    return text;
}

// A case whose text is made at run time from a format, hence an owned string where LineCase can
// point to literals.
struct FormatCase {
    std::string text;  // as the family's format prints it
    const char *kind;
    // Values are given without units, unlike in LineCase: "rate=20000" here, "rate=10000 kbit"
    // there.
    std::vector<const char *> options;  // "name=value" of some of its fields
};

// Each line parses to its kind and fields, and prints back to the same text.
void expect_lines_of_the_model(const std::vector<FormatCase> &cases)
{
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.text);
        const tcline::Parsed parsed = tcline::parse_line(c.text);
        // Leaves this function only: the later cases of the list are skipped, but the calling test
        // is not stopped by it.
        ASSERT_TRUE(parsed.line) << parsed.error;
        EXPECT_EQ(parsed.line->kind(), c.kind);
        EXPECT_EQ(parsed.line->text(), c.text);
        for (const std::string option : c.options) {
            // Splits at the first '='. For "set_default=" the rest is empty, which asks for a
            // field that exists with an empty value, the way the model shows an optional word that
            // was not printed.
            const size_t eq = option.find('=');
            // field() also finds the parts that LineCase keeps in members of their own, so cases
            // may name cmd, handle and parent beside the options.
            const tcline::Field *field = parsed.line->field(option.substr(0, eq));
            ASSERT_NE(field, nullptr) << option;
            EXPECT_EQ(field->value, option.substr(eq + 1));
        }
    }
}

// The cake line with each word the library gives it, fq_codel and the
// tafilter.
TEST(LineFormats, CakeFqCodelAndTafilterLines)
{
    using namespace jxqos;
    const CakeFlavour &atm = kEgressCakeAtmAck;
    const CakeFlavour &fair = kIngressCakeFairPtm;
    // The two lines between them fill and empty each optional word. The first has raw but no
    // ingress, the second ingress but no raw, and every empty word leaves two blanks that must
    // survive the round trip. Handles print in hexadecimal: 0x10u gives 10:0, and the decimal 20u
    // of the second parent gives 1:14.
    expect_lines_of_the_model({
        {PRINTED(kCakeLine, "add", "eth0", 0x10u, 0u, 0xffffu, 0xffffu, 20000u, kCakeDiffserv,
                 kCakeRaw, -4, atm.linklayer, atm.flow_mode, "", kCakeAckFilter),
         "cake",
         {"diffserv=plimoserv8", "raw=raw", "overhead=-4", "atm_mode=atm", "flow_mode=flows",
          "ack_filter=ack-filter-aggressive", "ack_classify=tzo-ack-clfy"}},
        {PRINTED(kCakeLine, "change", "ifb0", 0x100u, 0u, 1u, 20u, 0u, kGuestDiffserv, "", 0,
                 fair.linklayer, fair.flow_mode, kCakeIngress, kCakeNoAckFilter),
         "cake",
         {"diffserv=besteffort", "atm_mode=ptm", "flow_mode=dual-dsthost", "ingress=ingress",
          "ack_filter=no-ack-filter"}},
        {PRINTED(kFqCodelLine, "add", "eth0", 0x10u, 0u, 1u, 1u), "fq_codel", {"handle=10:0"}},
        {PRINTED(kTafilterLine, "add", "eth0", 0x10u, 0u), "tafilter", {"action=pass"}},
    });
}

// The NSS trees' lines, the RED ones with their one avpkt and either mark.
TEST(LineFormats, NssTreeLines)
{
    using namespace jxqos;
    // The cases below expect 12800 from a rate of 20000, which also pins the result of
    // red_quotient. The type matters: a variadic call does not convert its arguments to what the
    // format asks for.
    const unsigned long long limit = red_quotient(20000);
    // nssred and nsspfifo each have two formats. The root nssred prints its handle with both
    // halves, 10:0, the child only the major one, 100:. One nsspfifo format carries accel_mode,
    // the other does not. default_word(false) gives an empty word, so that line ends in a blank.
    expect_lines_of_the_model({
        {PRINTED(kNsstblLine, "add", "eth0", 0x20u, 0u, 0xffffu, 0xffffu, 3200u, 20000u, 1u),
         "nsstbl",
         {"burst=3200", "rate=20000", "accel_mode=1"}},
        {PRINTED(kNssredLine, "add", "eth0", 0x10u, 0u, 0x20u, 0u, limit, limit, kRedAvpkt,
                 default_word(true)),
         "nssred",
         {"limit=12800", "max=12800", "avpkt=1400", "probability=1", "set_default=set_default"}},
        {PRINTED(kNssprioLine, "change", "eth0", 0x10u, 0u, 0x20u, 0u, 4u, 0u),
         "nssprio",
         {"bands=4", "accel_mode=0"}},
        {PRINTED(kNssredChildLine, "add", "eth0", 0x100u, 0x10u, 1u, limit, limit, kRedAvpkt,
                 default_word(false)),
         "nssred",
         {"handle=100:", "parent=10:1", "set_default="}},
        {PRINTED(kNsspfifoAccelLine, "add", "eth0", 0x101u, 0x10u, 2u, 1u),
         "nsspfifo",
         {"limit=100", "accel_mode=1"}},
        {PRINTED(kNssfqCodelLine, "add", "eth0", 0x102u, 0x10u, 3u, 1600, default_word(true)),
         "nssfq_codel",
         {"target=15ms", "interval=100ms", "flows=1024", "quantum=1600"}},
        {PRINTED(kNsspfifoLine, "add", "eth0", 0x103u, 0x10u, 4u), "nsspfifo", {"limit=100"}},
    });
}

// The PPE trees' lines, with the one band count, avpkt and priority mask the
// library prints, and the LAN priority filter.
TEST(LineFormats, PpeTreeLines)
{
    using namespace jxqos;
    const unsigned long long value = 64000;
    expect_lines_of_the_model({
        {PRINTED(kPpetblLine, "change", "eth0", 0x20u, 0u, 0xffffu, 0xffffu, 200000u, 50000u),
         "ppetbl",
         {"burst=200000", "rate=50000"}},
        {PRINTED(kPpeprioLine, "add", "eth0", 0x10u, 0u, 0x20u, 0u, kPpeBands),
         "ppeprio",
         {"bands=4"}},
        {PRINTED(kPpepfifoBandLine, "add", "eth0", 3u, 0x10u, 3u, default_word(true)),
         "ppepfifo",
         {"handle=3:", "limit=10000", "set_default=set_default"}},
        {PRINTED(kPpepfifoLine, "add", "eth0", 1u, 0x10u, 1u), "ppepfifo", {"limit=100"}},
        {PRINTED(kPperedLine, "change", "eth0", 2u, 0x10u, 2u, value, value, kRedAvpkt,
                 default_word(false)),
         "ppered",
         {"limit=64000", "max=64000", "avpkt=1400", "set_default="}},
        {PRINTED(kLanPriorityFilterLine, "add", "eth0", 0x20u, 0u, 7u, kPriorityMask, 7u, 3u, 7u,
                 3u, 7u),
         "basic",
         {"prio=7", "meta_priority=0x7", "action=skbedit", "priority=3:7", "classid=3:7"}},
    });
}

// DSCP marking: the clsact and both filters, with the mask and the retained
// bits the library prints.
TEST(LineFormats, DscpMarkingLines)
{
    using namespace jxqos;
    // The shifts put a DSCP where the header has it. In IPv4 it is the upper six bits of the byte:
    // 48 << 2 is 192, 0xc0. In the first 16 bits of an IPv6 header four flow label bits follow the
    // traffic class, so it sits two plus four bits up: 8 << 6 is 512, 0x200. The parent ffff:fff3
    // is the egress side of clsact.
    expect_lines_of_the_model({
        {PRINTED(kClsactLine, "add", "eth0"), "clsact", {}},
        {PRINTED(kDscpFilterV4Line, "add", "eth0", 0xffffu, 0xfff3u, 1u, kPriorityMask, 1u,
                 48u << 2, kDscpRetainV4),
         "basic",
         {"protocol=ip", "meta_priority=0x1", "action=pedit", "dsfield=0xc0"}},
        {PRINTED(kDscpFilterV6Line, "add", "eth0", 0xffffu, 0xfff3u, 16u, kPriorityMask, 8u,
                 8u << 6, kDscpRetainV6),
         "basic",
         {"prio=16", "protocol=ipv6", "meta_priority=0x8", "traffic_class=0x200"}},
    });
}

// The guest filter's delete and its two adds, with the prefixes as the
// library stores them.
TEST(LineFormats, GuestFilterLines)
{
    using namespace jxqos;
    // The delete format takes no command word, as "del" is part of its text, and its line has no
    // kind. The last prefix mixes upper and lower case on purpose: the model must accept it and
    // print it back unchanged, not in a normal form. The class number 0x20u appears in
    // hexadecimal, as 1:20.
    expect_lines_of_the_model({
        {PRINTED(kFilterDelLine, "eth0", 1u, 0u, 3u), "", {"cmd=del", "parent=1:0", "prio=3"}},
        {PRINTED(kGuestFilterV4Line, "add", "ifb0", 1u, 0u, 3u, "192.168.2.0/24", 1u, 0x20u),
         "u32",
         {"protocol=ip", "dst=192.168.2.0/24", "flowid=1:20"}},
        {PRINTED(kGuestFilterV6Line, "add", "ifb0", 1u, 0u, 4u, "2001:db8:1::/64", 1u, 0x20u),
         "u32",
         {"protocol=ipv6", "dst=2001:db8:1::/64"}},
        {PRINTED(kGuestFilterV6Line, "add", "ifb0", 1u, 0u, 4u, "fdaa:AFcf::/48", 1u, 0x20u),
         "u32",
         {"protocol=ipv6", "dst=fdaa:AFcf::/48"}},
    });
}

}  // namespace
