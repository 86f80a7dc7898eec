/* SPDX-License-Identifier: MIT */
// What the kernel holds, read through the machine's tc in its JSON dialect
// (kernel/tc_dialect), as objects of the model. tc's answer is input like
// any other: what this reader does not take is an error, never an abort.
#ifndef JXQOSCTL_KERNEL_READER_H
#define JXQOSCTL_KERNEL_READER_H

#include <string>
#include <vector>

#include "model/objects.h"

namespace jxqosctl {

struct LiveRead {
    std::vector<TcObject> objects;  // qdiscs, then classes, then filters
    std::string error;              // the device or tc could not be read
    bool tc_missing = false;        // tc could not be started at all, or did not answer
    bool timed_out = false;         // tc did not answer within the bound
};
// `tc -j -s -d qdisc|class|filter show dev DEV`, the ingress and clsact
// hooks included.
LiveRead read_live(const std::string &dev);
// The same reading of answers given as text (qdisc and filter show as JSON,
// class show as JSON or text), for the fuzz harness and the tests.
LiveRead read_tc_answers(const std::string &dev, const std::string &qdiscs,
                         const std::string &classes, const std::string &filters);

}  // namespace jxqosctl

#endif
