/*
 * Turns a priority-qdisc tree into tc script lines: one parent line, then one child line per queue
 * or band. The parent is printed first because tc runs a batch from top to bottom, and the
 * children name its major number as their parent. The NSS writers walk the caller's queue list,
 * while the PPE writers use a fixed set of bands. RED limits are derived from the line rate and
 * clamped before printing. Nothing is kept between calls.
 */
#include "tc_tree.h"

#include "tc_script.h"

namespace jxqos {
namespace {

constexpr uint32_t kAvpkt = 1400;
constexpr uint32_t kPpeBands = 4;
// Must lie between 1 and kPpeBands, since the loops compare it with the band number; outside that
// range no child would be marked as the default.
constexpr uint32_t kPpeDefaultBand = 3;


// An empty word still leaves its blank in the line.
const char *default_word(bool is_default) { return is_default ? "set_default" : ""; }

// Multi-gigabit lines are real: from 2^22 kbit/s (about 4.2 Gbit/s) on, 32 bits
// would wrap the product.
uint64_t red_quotient(uint32_t rate_kbit) { return uint64_t{rate_kbit} * 1024u / 1600u; }

// Counts entries by walking the list, whatever their id or aqm, so the bands printed match the
// number of child lines. An empty list gives 0.
uint32_t queue_count(const QueueList &queue_list)
{
    uint32_t n = 0;
    for (const QueueEntry *entry = queue_list.head; entry != nullptr; entry = entry->next)
        ++n;
    return n;
}

int write_nssprio(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                  const QueueList &queue_list, uint32_t accel_mode)
{
    return print_result(std::fprintf(
        script, "qdisc %s dev %s handle %x:%x parent %x:%x nssprio bands %u accel_mode %u\n", cmd,
        dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent),
        queue_count(queue_list), accel_mode));
}

int write_ppeprio(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent)
{
    return print_result(std::fprintf(script,
                                     "qdisc %s dev %s handle %x:%x parent %x:%x ppeprio bands %u\n",
                                     cmd, dev, tc_major(handle), tc_minor(handle),
                                     tc_major(parent), tc_minor(parent), kPpeBands));
}

}  // namespace

// Limit for an NSS RED queue: 100000 kbit/s gives 64000, unless kNssRedLimitCap is lower.
uint32_t nss_red_limit(uint32_t rate_kbit)
{
    const uint64_t quotient = red_quotient(rate_kbit);
    // The comparison is made in 64 bits, before narrowing: a large quotient becomes the cap
    // instead of losing its upper bits.
    return quotient >= kNssRedLimitCap ? kNssRedLimitCap : static_cast<uint32_t>(quotient);
}

// The cap is applied before the floor, so the floor wins when red_cap is below it. A rate of 0
// also gives kPpeRedFloor.
uint32_t ppe_red_value(uint32_t rate_kbit, uint32_t red_cap)
{
    const uint64_t quotient = red_quotient(rate_kbit);
    const uint32_t capped = quotient >= red_cap ? red_cap : static_cast<uint32_t>(quotient);
    return capped < kPpeRedFloor ? kPpeRedFloor : capped;
}

int write_nssred(FILE *script, const char *cmd, const char *dev, uint32_t handle, uint32_t parent,
                 uint32_t rate_kbit, uint8_t set_default)
{
    // Widened because %llu reads an unsigned long long from the variable arguments; passing the
    // 32-bit value directly would mismatch the format.
    const unsigned long long limit = nss_red_limit(rate_kbit);
    return print_result(std::fprintf(
        script,
        "qdisc %s dev %s handle %x:%x parent %x:%x nssred limit %llu max %llu avpkt %u "
        "probability 1 %s\n",
        cmd, dev, tc_major(handle), tc_minor(handle), tc_major(parent), tc_minor(parent), limit,
        limit, kAvpkt, default_word(set_default != 0)));
}

// Each child's handle is its queue id, and its parent is the tree's major with the low 16 bits of
// that id. Under handle 2:0, id 16 prints as "handle 10: parent 2:10", since both are hexadecimal.
// The result is that of the parent line alone.
int write_nssprio_red(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                      uint32_t parent, uint32_t rate_kbit, const QueueList &queue_list,
                      uint32_t accel_mode)
{
    const int result = write_nssprio(script, cmd, dev, handle, parent, queue_list, accel_mode);
    // Computed once from the whole rate: every RED child gets the same limit, not a share of it.
    const unsigned long long limit = nss_red_limit(rate_kbit);
    const uint32_t major = tc_major(handle);
    for (const QueueEntry *entry = queue_list.head; entry != nullptr; entry = entry->next) {
        const uint32_t id = entry->id;
        if (entry->aqm != 0) {
            std::fprintf(script,
                         "qdisc %s dev %s handle %x: parent %x:%x nssred limit %llu max %llu "
                         "avpkt %u probability 1 %s\n",
                         cmd, dev, id, major, tc_minor(id), limit, limit, kAvpkt,
                         default_word(id == queue_list.default_id));
        } else {
            // This line has no default word, even when the entry's id is default_id.
            std::fprintf(script,
                         "qdisc %s dev %s handle %x: parent %x:%x nsspfifo limit 100 accel_mode "
                         "%u\n",
                         cmd, dev, id, major, tc_minor(id), accel_mode);
        }
    }
    return result;
}

// Numbers its children as write_nssprio_red does, but takes quantum from the caller and uses no
// rate. Here accel_mode reaches just the parent line.
int write_nssprio_codel(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                        uint32_t parent, int32_t quantum, const QueueList &queue_list,
                        uint32_t accel_mode)
{
    const int result = write_nssprio(script, cmd, dev, handle, parent, queue_list, accel_mode);
    const uint32_t major = tc_major(handle);
    for (const QueueEntry *entry = queue_list.head; entry != nullptr; entry = entry->next) {
        const uint32_t id = entry->id;
        if (entry->aqm != 0) {
            std::fprintf(script,
                         "qdisc %s dev %s handle %x: parent %x:%x nssfq_codel limit 1000 target "
                         "15ms interval 100ms flows 1024 quantum %d %s\n",
                         cmd, dev, id, major, tc_minor(id), quantum,
                         default_word(id == queue_list.default_id));
        } else {
            std::fprintf(script, "qdisc %s dev %s handle %x: parent %x:%x nsspfifo limit 100\n",
                         cmd, dev, id, major, tc_minor(id));
        }
    }
    return result;
}

// The children take handles 1: to 4: whatever handle is passed; handle supplies the major of their
// parent.
int write_ppeprio_fifo(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                       uint32_t parent)
{
    const int result = write_ppeprio(script, cmd, dev, handle, parent);
    const uint32_t major = tc_major(handle);
    for (uint32_t band = 1; band <= kPpeBands; ++band) {
        std::fprintf(script, "qdisc %s dev %s handle %x: parent %x:%x ppepfifo limit 10000 %s\n",
                     cmd, dev, band, major, band, default_word(band == kPpeDefaultBand));
    }
    return result;
}

int write_ppeprio_red(FILE *script, const char *cmd, const char *dev, uint32_t handle,
                      uint32_t parent, uint32_t rate_kbit, uint32_t red_cap)
{
    const int result = write_ppeprio(script, cmd, dev, handle, parent);
    const unsigned long long value = ppe_red_value(rate_kbit, red_cap);
    const uint32_t major = tc_major(handle);
    // Band 1 is a short fifo whose limit does not depend on the rate, so the RED loop starts at 2.
    std::fprintf(script, "qdisc %s dev %s handle %x: parent %x:%x ppepfifo limit 100\n", cmd, dev,
                 1u, major, 1u);
    for (uint32_t band = 2; band <= kPpeBands; ++band) {
        std::fprintf(script,
                     "qdisc %s dev %s handle %x: parent %x:%x ppered limit %llu max %llu avpkt %u "
                     "probability 1 %s\n",
                     cmd, dev, band, major, band, value, value, kAvpkt,
                     default_word(band == kPpeDefaultBand));
    }
    return result;
}

}  // namespace jxqos
