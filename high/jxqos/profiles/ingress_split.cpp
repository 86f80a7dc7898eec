// SPDX-License-Identifier: MIT
#include "profiles/ingress_split.h"

#include "guest.h"
#include "jxqos_queue.h"
#include "profiles/cake.h"
#include "results.h"
#include "tc_handle.h"
#include "tc_script.h"

namespace jxqos {

// Builds an htb tree that divides ingress bandwidth between default and guest traffic, with a cake
// in each leaf. Setup validates its input, writes the root, three classes and two cakes into one
// script with parents before children, runs it, and then adds the guest filters and the tafilter.
// Change rewrites the classes and runs the guest filter step again, leaving the qdiscs alone. A
// line that fails to print ends either operation before its script runs, so tc is not given half a
// tree.
int write_htb(ScriptStream *script, const char *cmd, const char *dev, uint32_t handle,
              uint32_t parent, uint32_t default_minor)
{
    return print_result(script_printf(script, kHtbLine, cmd, dev, tc_major(handle),
                                      tc_minor(handle), tc_major(parent), tc_minor(parent),
                                      default_minor));
}

// The line takes rate, overhead, ceil, burst, which is not the parameter order. The cast suits the
// %u conversion; a negative overhead would print as a huge number, and split_share refuses those
// before this is reached.
int write_htb_class(ScriptStream *script, const char *cmd, const char *dev, uint32_t classid,
                    uint32_t parent, uint32_t rate_kbit, uint32_t ceil_kbit, uint32_t burst,
                    int32_t overhead)
{
    return print_result(script_printf(
        script, kHtbClassLine, cmd, dev, tc_major(classid), tc_minor(classid), tc_major(parent),
        tc_minor(parent), rate_kbit, static_cast<uint32_t>(overhead), ceil_kbit, burst));
}

namespace {

constexpr uint32_t kBurst = 3200;
constexpr uint32_t kMinRate = 2;  // the guest class alone takes 1 kbit/s
constexpr uint32_t kGuestRate = 1;
// Used both as the htb default and as the minor of kDefaultClass, so unclassified traffic lands in
// a class that exists.
constexpr uint32_t kDefaultMinor = 2;
constexpr uint32_t kGuestCakeHandle = tc_handle(0x20, 0);
constexpr uint16_t kGuestV4Prio = 1;
constexpr uint16_t kGuestV6Prio = 2;

constexpr uint32_t main_class(uint32_t minor)
{
    return tc_handle(tc_major(default_handles.main), minor);
}

constexpr uint32_t kTotalClass = main_class(1);
constexpr uint32_t kDefaultClass = main_class(kDefaultMinor);
constexpr uint32_t kGuestClass = main_class(3);

// The guaranteed rate of the default class: share percent of the rate, one
// kbit/s less at 100 % so that the guest class's 1 kbit/s still fits. The
// product passes 32 bits above 42.9 Gbit/s; with a share of at most 100 the
// quotient never does.
uint32_t default_class_rate(uint32_t rate, uint32_t share)
{
    // Rate 100000 with share 80 gives 80000; with share 100 it gives 99999. At share 100 the
    // smallest accepted rate, 2, still leaves 1 kbit/s here.
    const auto guaranteed = static_cast<uint32_t>(scale_down<100>(rate, share));
    return share == 100 ? guaranteed - 1 : guaranteed;
}

// Both operations refuse the same values before any file is touched.
int split_share(int32_t overhead, uint32_t &share)
{
    if (overhead < 0)
        return kInvalid;
    // A zero return means there is no usable share and becomes kInvalid; callers must not read
    // share in that case.
    return default_queue_share(share) != 0 ? 0 : kInvalid;
}

// The three classes, with the command of the script. A failed line ends the
// script unrun.
[[nodiscard]] int write_split_classes(ScriptStream *out, const char *cmd, const char *dev,
                                      uint32_t rate, uint32_t share, int32_t overhead)
{
    const uint32_t main = default_handles.main;
    // Rate equals ceil here, so this class caps the sum of its two children, which borrow from it.
    if (int rc = write_htb_class(out, cmd, dev, kTotalClass, main, rate, rate, kBurst, overhead);
        rc < 0)
        return rc;
    if (int rc = write_htb_class(out, cmd, dev, kDefaultClass, kTotalClass,
                                 default_class_rate(rate, share), rate, kBurst, overhead);
        rc < 0)
        return rc;
    // Guests are guaranteed 1 kbit/s but may borrow up to the full rate when the default class
    // leaves it idle.
    return write_htb_class(out, cmd, dev, kGuestClass, kTotalClass, kGuestRate, rate, kBurst,
                           overhead);
}

int split_guest_filter(const char *dev)
{
    return guest_filter_setup(dev, default_handles.main, kGuestClass, kGuestV4Prio, kGuestV6Prio);
}

// The tree's own script, a step of its own (see Script).
[[gnu::noinline]] int split_tree_setup(const char *dev, uint32_t rate, uint32_t share,
                                       int32_t overhead)
{
    Script script;
    if (int rc = script.open(ScriptKind::setup, dev); rc != 0)
        return rc;
    ScriptStream *out = script.stream();
    const QosHandles &h = default_handles;
    if (int rc = write_htb(out, "add", dev, h.main, kRootParent, kDefaultMinor); rc < 0)
        return rc;
    if (rate < kMinRate)
        return kInvalid;
    if (int rc = write_split_classes(out, "add", dev, rate, share, overhead); rc < 0)
        return rc;
    if (int rc = write_cake(out, "add", dev, h.inner, kDefaultClass, 0, kCakeDiffserv, 0, "noatm",
                            "flows", 1, 0);
        rc < 0)
        return rc;
    if (int rc = write_cake(out, "add", dev, kGuestCakeHandle, kGuestClass, 0, kGuestDiffserv, 0,
                            "noatm", "flows", 1, 0);
        rc < 0)
        return rc;
    return script.run();
}

[[gnu::noinline]] int split_tree_change(const char *dev, uint32_t rate, uint32_t share,
                                        int32_t overhead)
{
    Script script;
    if (int rc = script.open(ScriptKind::change, dev); rc != 0)
        return rc;
    if (rate < kMinRate)
        return kInvalid;
    if (int rc = write_split_classes(script.stream(), "change", dev, rate, share, overhead); rc < 0)
        return rc;
    return script.run();
}

}  // namespace

int ingress_split_setup(const char *dev, uint32_t rate, int32_t overhead)
{
    uint32_t share = 0;
    if (int rc = split_share(overhead, share); rc != 0)
        return rc;
    const int tree_and_guest = then_run(split_tree_setup(dev, rate, share, overhead),
                                        [dev] { return split_guest_filter(dev); });
    return then_run(tree_and_guest, [dev] { return tafilter_setup(dev, default_handles.main); });
}

int ingress_split_change(const char *dev, uint32_t rate, int32_t overhead)
{
    uint32_t share = 0;
    if (int rc = split_share(overhead, share); rc != 0)
        return rc;
    return then_run(split_tree_change(dev, rate, share, overhead),
                    [dev] { return split_guest_filter(dev); });
}

}  // namespace jxqos
