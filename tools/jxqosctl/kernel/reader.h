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

// A device as tc answered for it. Either tc answered (objects, possibly
// none), or it said the device does not exist (no_device), or it could not
// answer at all (error alone): killed, ended past the bound, exited without
// an answer, gave no JSON or JSON this tool does not read, or is too old for
// -j. Only the last says nothing of the device.
struct LiveRead {
    std::vector<TcObject> objects;  // qdiscs, then classes, then filters
    std::string error;              // why the device was not read, with what to do
    bool no_device = false;         // tc answered: there is no such device
    bool tc_not_run = false;        // tc could not be started at all
    bool link_down = false;         // the device is down, or has no carrier

    bool answered() const { return error.empty(); }
    bool cannot_tell() const { return !error.empty() && !no_device; }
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
