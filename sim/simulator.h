// A simulated Mac as the tool meets it through the system: a registry with at most one
// "AppleSMC" service, the simulated SMC behind its user client, the "hw.model" value, a clock
// for the pauses, a trace of every call and every line the tool prints, and an optional state
// file that carries key values from one run to the next.
//
// The calls mirror the IOKit and sysctl functions they stand in for, in this library's own
// types; the platform layer forwards the real names to the simulator it was handed.
#pragma once

#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/simulated_smc.h"
#include "sim/trace.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::sim {

// A registry object: an iterator, a service or a user-client connection; 0 is none.
using ObjectId = std::uint32_t;

// The task port that the simulated driver accepts in IOServiceOpen; the platform layer names
// it as the task's own port.
inline constexpr std::uint32_t simTaskPort = 0x0203;

// Receives one line (without its newline) that the simulated machine says about its own files.
using Reporter = std::function<void(const std::string& line)>;

struct Options {
    Clock::Mode clock = Clock::Mode::virtualTime;
    std::string statePath{}; // empty: no state file
    std::string tracePath{}; // empty: the trace stays in memory only
    // Where problems with the machine's files go as they happen. Unset: they are only kept in
    // problems().
    Reporter report{};
};

class Simulator {
  public:
    // A Mac running `machine` (none: no "AppleSMC" service). Applies the state file first if it
    // exists and opens the trace file. A state or trace file that cannot be used is reported
    // in one line; a bad state file drops the machine.
    explicit Simulator(std::optional<Machine> machine, Options options = {});
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The Mac that AERIDON_SIM_MACHINE, AERIDON_SIM_STATE, AERIDON_SIM_TRACE and
    // AERIDON_SIM_CLOCK describe, with the real clock unless the clock is "virtual". A machine
    // file that cannot be used is reported through `report` and leaves no service.
    static std::unique_ptr<Simulator> fromEnvironment(Reporter report);

    // The IOKit calls. Failures return IOReturn codes, as the system's functions do.
    ReturnCode getMatchingServices(const char* serviceClass, ObjectId* iterator);
    ObjectId iteratorNext(ObjectId iterator);
    ReturnCode serviceOpen(ObjectId service, std::uint32_t owningTask, std::uint32_t type,
                           ObjectId* connection);
    ReturnCode objectRelease(ObjectId object);
    ReturnCode serviceClose(ObjectId connection);
    ReturnCode callStructMethod(ObjectId connection, std::uint32_t selector, const void* input,
                                std::size_t inputSize, void* output, std::size_t* outputSize);
    // sysctlbyname for reading: 0, or -1 with errno set.
    int sysctlByName(const char* name, void* oldp, std::size_t* oldlenp);
    // Advances the clock by `microseconds` (or sleeps that long on the real clock).
    void pause(std::uint32_t microseconds);
    // Records one line that the tool wrote to `stream`, in order with the calls.
    void recordOutput(OutputStream stream, std::string_view line);

    const std::vector<TraceEvent>& trace() const { return trace_.events(); }
    std::uint64_t nowMicroseconds() const { return clock_.nowMicroseconds(); }
    // The machine's keys as they stand now; null when there is no machine.
    const Machine* machine() const { return smc_ ? &smc_->machine() : nullptr; }
    // Whether the thermal manager still holds the fans.
    bool fansHeld() { return smc_ && smc_->fansHeld(clock_.nowMicroseconds()); }
    // Every line reported about the machine's files so far.
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    enum class ObjectKind { iterator, service, connection };
    struct RegistryObject {
        ObjectKind kind;
        std::vector<ObjectId> services; // iterator: the services not yet taken
    };

    ObjectId makeObject(ObjectKind kind);
    bool isLive(ObjectId object, ObjectKind kind) const;
    void reportFile(const char* what, const std::string& path, const std::string& reason);
    void loadState(std::optional<Machine>& machine);
    void saveState();

    Options options_;
    std::vector<std::string> problems_;
    std::optional<SimulatedSMC> smc_; // absent: the registry has no "AppleSMC" service
    Clock clock_;
    Trace trace_;
    std::map<ObjectId, RegistryObject> objects_;
    ObjectId nextObject_ = 0x1003;
    bool stateSaveFailed_ = false;
};

} // namespace aeridon::sim
