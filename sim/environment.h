// A simulated Mac's settings as the environment gives them: the machine file, the state and
// trace files, the clock, the wall clock's start and time zone, whether standard output counts
// as a terminal, the effective user, a stop signal, the load on the die, the wakes and the
// period of the trace's samples (AERIDON_SIM_MACHINE, AERIDON_SIM_STATE, AERIDON_SIM_TRACE,
// AERIDON_SIM_CLOCK, AERIDON_SIM_WALL_CLOCK, AERIDON_SIM_TERMINAL, AERIDON_SIM_EUID,
// AERIDON_SIM_SIGNAL, AERIDON_SIM_LOAD, AERIDON_SIM_EVENT, AERIDON_SIM_SAMPLE, AERIDON_SIM_ROOT and
// AERIDON_SIM_TOOL).
#pragma once

#include "sim/machine.h"
#include "sim/simulator.h"

#include <optional>
#include <string>
#include <string_view>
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
// out; so is a malformed wall clock, terminal setting, euid, signal, load, event list or sample
// period, which leaves that setting as it is by default.
Environment readEnvironment(Reporter report);

// The wall clock that an RFC 3339 time gives, such as "2026-12-17T03:00:00+01:00" (or "...Z"):
// whole seconds, a year from 1970 to 9999, an offset within a day. Absent for anything else.
std::optional<WallClock> parseWallClock(std::string_view text);

} // namespace aeridon::sim
