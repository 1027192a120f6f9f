// The command line run in process against a simulated Mac, as main runs it, so that a test can
// read the same Mac once the run has ended.
#pragma once

#include "support/simulated_mac.h"

#include <string>
#include <vector>

namespace aeridon::test {

struct CommandRun {
    int status;
    std::string standardError; // every line printed on standard error, each with its newline
};

// Runs `args` (the words after the program's name) on `mac`, which must be attached.
CommandRun runInProcess(const SimulatedMac& mac, std::vector<const char*> args);

} // namespace aeridon::test
