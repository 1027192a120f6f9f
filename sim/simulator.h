// A simulated Mac as the tool meets it through the system: a registry with at most one
// "AppleSMC" service, the simulated SMC behind its user client, the "hw.model" value, the
// effective user the tool runs as, a clock for the pauses, a trace of every call and every line
// the tool prints, an optional state file that carries key values from one run to the next, an
// optional stop signal sent at a given time, as a user's Ctrl-C or a service manager would, the
// load that heats the die of a machine with a thermal model, the times it sleeps and wakes, and,
// when asked for, samples of its die and fans at regular times in the trace, which a benchmark
// reads to see what the machine did between the tool's calls.
//
// The calls mirror the IOKit and sysctl functions they stand in for, in this library's own
// types; the platform layer forwards the real names to the simulator it was handed.
//
// The parts live apart: the registry in sim/registry.h, the SMC's answers in
// sim/simulated_smc.h, what the system does on its own (the thermal manager, the fans, the die,
// sleep and wake) in sim/system_control.h, and the settings the environment gives in
// sim/environment.h. This class joins them to the clock, the trace and its samples, the state
// file and the scheduled signal and wakes.
#pragma once

#include "sim/clock.h"
#include "sim/launchd.h"
#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/simulated_smc.h"
#include "sim/trace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::sim {

// Receives one line (without its newline) that the simulated machine says about its own files
// and settings.
using Reporter = std::function<void(const std::string& line)>;

// The process's real effective user id.
std::uint32_t realEffectiveUser();

// The line that reports a problem with one of the simulated machine's files or settings:
// "aeridon: simulated <what> <path>: <reason>".
std::string fileProblem(const char* what, const std::string& path, const std::string& reason);

// A signal the simulated machine raises in the process once, when its clock reaches `atUs`
// (microseconds since the simulator was made).
struct ScheduledSignal {
    int number = 0; // SIGINT, SIGTERM or SIGHUP
    std::uint64_t atUs = 0;
};

// The time of day on the simulated Mac's wall clock when its clock starts, and the offset from
// UTC of its time zone. By default a fixed moment, so that a run under the virtual clock tells
// the same times whenever it runs.
struct WallClock {
    // 2026-01-01T00:00:00Z.
    static constexpr std::int64_t defaultStartUnixUs = 1'767'225'600'000'000;
    std::int64_t startUnixUs = defaultStartUnixUs;
    std::int32_t utcOffsetSeconds = 0;
};

struct Options {
    Clock::Mode clock = Clock::Mode::virtualTime;
    WallClock wallClock{};
    // Whether the tool's standard output counts as a terminal; absent: whether it is one.
    std::optional<bool> outputIsTerminal{};
    std::string statePath{}; // empty: no state file
    std::string tracePath{}; // empty: the trace stays in memory only
    // Where problems with the machine's files and settings go as they happen. Unset: they are
    // only kept in problems().
    Reporter report{};
    // The user the tool runs as: writes need 0 on a machine whose writes need root.
    std::uint32_t effectiveUser = realEffectiveUser();
    std::optional<ScheduledSignal> signal{};
    // The die's load in steps (see SimulatedSMC); before the first, the machine's idle load.
    std::vector<LoadStep> load{};
    // When the machine sleeps and wakes, in microseconds since the simulator was made.
    std::vector<std::uint64_t> wakesUs{};
    // With a period: the trace takes a sample of the die and the fans (TraceEvent::Kind::sample)
    // at 0 and every period of the clock after it, each showing the machine at its own time,
    // in order with the calls, pauses and wakes. A sample is recorded at the first call, or
    // the end of a pause cut short by the signal, at or after its time: a pause passes many.
    // In microseconds; absent: no sample.
    std::optional<std::uint64_t> samplePeriodUs{};
    // The folder that holds the simulated Mac's own files ("/Library/LaunchDaemons/..." lies at
    // <root>/Library/LaunchDaemons/...), its launchd's jobs among them. Empty: the Mac has no
    // files of its own, and launchctl fails.
    std::string systemRoot{};
    // Where the simulated Mac keeps the tool's program file, as a path on the Mac.
    std::string toolPath = "/usr/local/bin/aeridon";
    // Whether trace() keeps every event as well as the trace file. A run of the built tool
    // keeps none, so that its memory does not grow with its length.
    bool keepTrace = true;
};

class Simulator {
  public:
    // A Mac running `machine` (none: no "AppleSMC" service). Applies the state file first if it
    // exists and opens the trace file. A state or trace file that cannot be used is reported
    // in one line; a bad state file drops the machine.
    explicit Simulator(std::optional<Machine> machine, Options options = {});
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The Mac that AERIDON_SIM_MACHINE, AERIDON_SIM_STATE, AERIDON_SIM_TRACE, AERIDON_SIM_CLOCK,
    // AERIDON_SIM_WALL_CLOCK, AERIDON_SIM_TERMINAL, AERIDON_SIM_EUID, AERIDON_SIM_SIGNAL,
    // AERIDON_SIM_LOAD, AERIDON_SIM_EVENT and AERIDON_SIM_SAMPLE describe, with the real clock
    // unless the clock is "virtual", and a trace kept in its file only. A machine file that cannot
    // be used is reported through `report` and leaves no service; a malformed euid, signal, load,
    // event list or sample period is reported and left out.
    static std::unique_ptr<Simulator> fromEnvironment(Reporter report);

    // The IOKit calls. Failures return IOReturn codes, as the system's functions do. Like every
    // call below (but recordOutput), each first wakes the machine for every wake whose time has
    // come and records every sample whose time has come, each in the trace at its own time and
    // in time order, then raises the scheduled signal if its time has come.
    ReturnCode getMatchingServices(const char* serviceClass, ObjectId* iterator);
    ObjectId iteratorNext(ObjectId iterator);
    ReturnCode serviceOpen(ObjectId service, std::uint32_t owningTask, std::uint32_t type,
                           ObjectId* connection);
    ReturnCode objectRelease(ObjectId object);
    ReturnCode serviceClose(ObjectId connection);
    ReturnCode callStructMethod(ObjectId connection, std::uint32_t selector, const void* input,
                                std::size_t inputSize, void* output, std::size_t* outputSize);
    // sysctlbyname for reading: 0, or -1 with errno set. Every call is traced, "hw.model" or
    // not. The machine's model failures count the "hw.model" calls, whatever they ask.
    int sysctlByName(const char* name, void* oldp, std::size_t* oldlenp);
    // Advances the clock by `microseconds` (or sleeps that long on the real clock). A pause that
    // reaches the scheduled signal's time ends there with the signal raised, as a sleep that a
    // signal interrupts; on the real clock any signal that arrives ends it.
    void pause(std::uint32_t microseconds);
    // Records one line that the tool wrote to `stream`, in order with the calls.
    void recordOutput(OutputStream stream, std::string_view line);
    // Runs launchctl on the Mac's launchd (sim/launchd.h) and traces the call with its status.
    // Status 1 and no output when the Mac has no root folder.
    LaunchctlAnswer launchctl(const std::vector<std::string>& args);

    const std::vector<TraceEvent>& trace() const { return trace_.events(); }
    std::uint64_t nowMicroseconds() const { return clock_.nowMicroseconds(); }
    // The wall clock's time now, in microseconds since 1970 (UTC), and its zone's offset.
    std::int64_t wallClockUnixMicroseconds() const {
        return options_.wallClock.startUnixUs + static_cast<std::int64_t>(nowMicroseconds());
    }
    std::int32_t utcOffsetSeconds() const { return options_.wallClock.utcOffsetSeconds; }
    // Whether the tool's standard output counts as a terminal, when the options say.
    std::optional<bool> outputIsTerminal() const { return options_.outputIsTerminal; }
    // The machine's keys as they stand now; null when there is no machine.
    const Machine* machine() const { return smc_ ? &smc_->machine() : nullptr; }
    // Whether the thermal manager still holds the fans, after any wake that has come.
    bool fansHeld();
    // The die's temperature now, after any wake that has come; absent without a thermal model.
    std::optional<double> dieTemperature();
    // Every line reported about the machine's files and settings so far.
    const std::vector<std::string>& problems() const { return problems_; }
    // For a Mac made from an environment that names no machine file: the line that tells how to
    // name one. Absent otherwise.
    const std::optional<std::string>& setupHint() const { return setupHint_; }
    // The effective user id the tool runs as on this machine.
    std::uint32_t effectiveUser() const { return options_.effectiveUser; }
    // The folder of the Mac's own files; empty when it has none.
    const std::string& systemRoot() const { return options_.systemRoot; }
    // The tool's program file as a path on the Mac.
    const std::string& toolPath() const { return options_.toolPath; }

  private:
    void reportFile(const char* what, const std::string& path, const std::string& reason);
    void record(TraceEvent event);
    // Applies the wakes whose time has come, then raises the scheduled signal if its time has
    // come and it was not raised yet.
    void actOnDueEvents();
    // Wakes the machine for every wake whose time has come and records every sample whose time
    // has come, in time order (a wake before a sample of the same time), each in the trace at
    // its own time.
    void applyDueWakes();
    // Wakes the machine for every wake at or before `atUs` not applied yet, in order.
    void applyWakesUntil(std::uint64_t atUs);
    // Records the sample of the machine at `atUs`, which no call has passed yet.
    void recordSample(std::uint64_t atUs);
    // Raises the scheduled signal if its time has come and it was not raised yet.
    void raiseDueSignal();
    // Raises the scheduled signal now, recording it in the trace first.
    void raiseSignal();
    int answerSysctl(const char* name, void* oldp, std::size_t* oldlenp);
    void loadState(std::optional<Machine>& machine);
    void saveState();
    bool mergeIntoStateFile(std::string& error);

    Options options_;
    std::vector<std::string> problems_;
    std::optional<std::string> setupHint_;
    std::optional<SimulatedSMC> smc_; // absent: the registry has no "AppleSMC" service
    Clock clock_;
    Trace trace_;
    Registry registry_{std::nullopt}; // without an SMC, no "AppleSMC" service
    bool stateSaveFailed_ = false;
    // Each key's value as this run last loaded or saved it: what differs from it now is what
    // this run changed, and only that goes into the shared state file.
    std::vector<std::array<std::uint8_t, keyValueCapacity>> savedValues_;
    bool signalRaised_ = false;
    std::size_t wakesDone_ = 0; // how many of options_.wakesUs (in time order) have come
    // The time of the next sample; absent once the clock can hold no more.
    std::optional<std::uint64_t> nextSampleUs_ = 0;
    std::uint64_t modelLookups_ = 0; // the sysctl calls for "hw.model" so far
};

} // namespace aeridon::sim
