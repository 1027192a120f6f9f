// A simulated Mac's settings as the environment gives them: the machine file, the state and
// trace files, the clock, the effective user, a stop signal, the load on the die, the wakes and
// the period of the trace's samples (AERIDON_SIM_MACHINE, AERIDON_SIM_STATE, AERIDON_SIM_TRACE,
// AERIDON_SIM_CLOCK, AERIDON_SIM_EUID, AERIDON_SIM_SIGNAL, AERIDON_SIM_LOAD, AERIDON_SIM_EVENT
// and AERIDON_SIM_SAMPLE).
#pragma once

#include "sim/machine.h"
#include "sim/simulator.h"

#include <optional>
#include <string>
#include <vector>

namespace aeridon::sim {

struct Environment {
    // The machine file's machine; absent when none is named or it cannot be used.
    std::optional<Machine> machine;
    // With the real clock unless the clock is "virtual", and a trace kept in its file only: the
    // built tool may run for days.
    Options options;
    // Every problem met, in the order the variables are read, each already handed to the
    // reporter.
    std::vector<std::string> problems;
    // When no machine file is named: the line that tells how to name one.
    std::optional<std::string> setupHint;
};

// Reads the settings. A machine file that cannot be used is reported through `report` and left
// out; so is a malformed euid, signal, load, event list or sample period, which leaves that
// setting as it is by default.
Environment readEnvironment(Reporter report);

} // namespace aeridon::sim
