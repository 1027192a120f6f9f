// The simulated Mac that answers the IOKit stand-ins, "hw.model" and the pause on platforms
// without IOKit: a registry with at most one "AppleSMC" service, the simulated SMC behind its
// user client, a clock, a trace of every call, and an optional state file.
//
// The tool configures it from the environment (AERIDON_SIM_MACHINE, AERIDON_SIM_STATE,
// AERIDON_SIM_TRACE, AERIDON_SIM_CLOCK) on first use; tests install one directly.
#pragma once

#include "platform/iokit.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim/simulated_smc.h"
#include "sim/trace.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The matching dictionary that IOServiceMatching hands out: the class name asked for.
struct AeridonMatchingDictionary {
    std::string serviceClass;
};

namespace aeridon::sim {

struct Options {
    Clock::Mode clock = Clock::Mode::virtualTime;
    std::string statePath; // empty: no state file
    std::string tracePath; // empty: the trace stays in memory only
};

class Simulator {
  public:
    // The simulator that the stand-ins answer from. Built from the environment on first use.
    static Simulator& current();
    // Replaces the current simulator with one running `machine` (none: no "AppleSMC" service).
    // Applies the state file first if it exists and opens the trace file. A state or trace file
    // that cannot be used gets one line on standard error; a bad state file drops the machine.
    static Simulator& install(std::optional<Machine> machine, Options options = {});
    // Replaces the current simulator as the environment describes, writing one line on
    // standard error for a machine, state or trace file that cannot be used.
    static Simulator& installFromEnvironment();

    Simulator(std::optional<Machine> machine, Options options);

    // The stand-ins' behaviour; see platform/iokit.h and platform/sysctl.h.
    CFMutableDictionaryRef serviceMatching(const char* name);
    kern_return_t getMatchingServices(CFDictionaryRef matching, io_iterator_t* existing);
    io_object_t iteratorNext(io_iterator_t iterator);
    kern_return_t serviceOpen(io_service_t service, task_port_t owningTask, std::uint32_t type,
                              io_connect_t* connect);
    kern_return_t objectRelease(io_object_t object);
    kern_return_t serviceClose(io_connect_t connect);
    kern_return_t callStructMethod(io_connect_t connection, std::uint32_t selector,
                                   const void* input, std::size_t inputSize, void* output,
                                   std::size_t* outputSize);
    int sysctlByName(const char* name, void* oldp, std::size_t* oldlenp);
    void pause(std::uint32_t microseconds);

    const std::vector<TraceEvent>& trace() const { return trace_.events(); }
    std::uint64_t nowMicroseconds() const { return clock_.nowMicroseconds(); }
    // The machine's keys as they stand now; absent when there is no machine.
    const Machine* machine() const { return smc_ ? &smc_->machine() : nullptr; }
    // Whether the thermal manager still holds the fans.
    bool fansHeld() { return smc_ && smc_->fansHeld(clock_.nowMicroseconds()); }

  private:
    enum class ObjectKind { iterator, service, connection };
    struct RegistryObject {
        ObjectKind kind;
        std::vector<io_object_t> services; // iterator: the services not yet taken
    };

    io_object_t makeObject(ObjectKind kind);
    bool isLive(io_object_t object, ObjectKind kind) const;
    void saveState();

    std::optional<SimulatedSMC> smc_; // absent: the registry has no "AppleSMC" service
    Options options_;
    Clock clock_;
    Trace trace_;
    AeridonMatchingDictionary matching_;
    std::map<io_object_t, RegistryObject> objects_;
    io_object_t nextObject_ = 0x1003;
    bool stateSaveFailed_ = false;
};

} // namespace aeridon::sim
