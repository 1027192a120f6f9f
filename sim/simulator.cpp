#include "sim/simulator.h"

#include "sim/file_io.h"
#include "sim/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace aeridon::sim {
namespace {

// The one service class whose user client is the SMC.
constexpr const char* smcServiceClass = "AppleSMC";
// The one system value the simulated machine offers.
constexpr const char* modelName = "hw.model";
// The one user-client method that exchanges a parameter block, and its block size.
constexpr std::uint32_t exchangeSelector = 2;
constexpr std::size_t blockSize = sizeof(SMCParamStruct);

// kern_return_t values the simulated registry and driver give, as IOKit names them.
constexpr auto kIOReturnNoDevice = static_cast<kern_return_t>(0xE00002C0);
constexpr auto kIOReturnNotPrivileged = static_cast<kern_return_t>(0xE00002C1);
constexpr auto kIOReturnBadArgument = static_cast<kern_return_t>(0xE00002C2);

std::unique_ptr<Simulator>& instance() {
    static std::unique_ptr<Simulator> simulator;
    return simulator;
}

void reportFile(const char* what, const std::string& path, const std::string& reason) {
    const std::string line =
        "aeridon: simulated " + std::string(what) + " " + path + ": " + reason + "\n";
    std::fputs(line.c_str(), stderr);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::uint8_t> copyBytes(const void* from, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    return from == nullptr ? std::vector<std::uint8_t>()
                           : std::vector<std::uint8_t>(bytes, bytes + std::min(count, blockSize));
}

} // namespace

Simulator& Simulator::current() {
    if (!instance()) {
        installFromEnvironment();
    }
    return *instance();
}

Simulator& Simulator::install(std::optional<Machine> machine, Options options) {
    if (machine && !options.statePath.empty()) {
        std::string error;
        bool missing = false;
        const auto text = readTextFile(options.statePath, error, &missing);
        if (!text && !missing) {
            reportFile("state", options.statePath, error);
            machine.reset();
        } else if (text && !applyState(*text, *machine, error)) {
            reportFile("state", options.statePath, error);
            machine.reset();
        }
    }
    instance() = std::make_unique<Simulator>(std::move(machine), std::move(options));
    return *instance();
}

Simulator& Simulator::installFromEnvironment() {
    Options options;
    options.clock = environment("AERIDON_SIM_CLOCK") == "virtual" ? Clock::Mode::virtualTime
                                                                  : Clock::Mode::realTime;
    options.statePath = environment("AERIDON_SIM_STATE");
    options.tracePath = environment("AERIDON_SIM_TRACE");
    std::optional<Machine> machine;
    const std::string machinePath = environment("AERIDON_SIM_MACHINE");
    if (!machinePath.empty()) {
        std::string error;
        if (const auto text = readTextFile(machinePath, error)) {
            machine = parseMachine(*text, error);
        }
        if (!machine) {
            reportFile("machine", machinePath, error);
        }
    }
    return install(std::move(machine), std::move(options));
}

Simulator::Simulator(std::optional<Machine> machine, Options options)
    : options_(std::move(options)), clock_(options_.clock) {
    if (machine) {
        smc_.emplace(std::move(*machine));
    }
    std::string error;
    if (!options_.tracePath.empty() && !trace_.appendTo(options_.tracePath, error)) {
        reportFile("trace", options_.tracePath, error);
    }
}

io_object_t Simulator::makeObject(ObjectKind kind) {
    const io_object_t object = nextObject_++;
    objects_[object] = RegistryObject{kind, {}};
    return object;
}

bool Simulator::isLive(io_object_t object, ObjectKind kind) const {
    const auto found = objects_.find(object);
    return found != objects_.end() && found->second.kind == kind;
}

CFMutableDictionaryRef Simulator::serviceMatching(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    matching_.serviceClass = name;
    return &matching_;
}

kern_return_t Simulator::getMatchingServices(CFDictionaryRef matching, io_iterator_t* existing) {
    if (existing == nullptr) {
        return kIOReturnBadArgument;
    }
    if (matching == nullptr || matching->serviceClass != smcServiceClass) {
        *existing = 0;
        return kIOReturnNoDevice;
    }
    if (smc_ && smc_->machine().open == OpenBehaviour::lookupFails) {
        return kIOReturnNoDevice;
    }
    const io_object_t iterator = makeObject(ObjectKind::iterator);
    if (smc_ && smc_->machine().open != OpenBehaviour::noService) {
        const io_object_t service = makeObject(ObjectKind::service);
        objects_[iterator].services.push_back(service);
    }
    *existing = iterator;
    return 0;
}

io_object_t Simulator::iteratorNext(io_iterator_t iterator) {
    if (!isLive(iterator, ObjectKind::iterator)) {
        return 0;
    }
    std::vector<io_object_t>& services = objects_[iterator].services;
    if (services.empty()) {
        return 0;
    }
    const io_object_t service = services.front();
    services.erase(services.begin());
    return service;
}

kern_return_t Simulator::serviceOpen(io_service_t service, task_port_t owningTask,
                                     std::uint32_t type, io_connect_t* connect) {
    kern_return_t kr = 0;
    if (!isLive(service, ObjectKind::service) || owningTask != mach_task_self_ || type != 0 ||
        connect == nullptr) {
        kr = kIOReturnBadArgument;
    } else if (smc_->machine().open == OpenBehaviour::refused) {
        kr = kIOReturnNotPrivileged;
    } else {
        *connect = makeObject(ObjectKind::connection);
    }
    trace_.record({.kind = TraceEvent::Kind::open, .tUs = nowMicroseconds(), .kr = kr});
    return kr;
}

kern_return_t Simulator::objectRelease(io_object_t object) {
    trace_.record({.kind = TraceEvent::Kind::release, .tUs = nowMicroseconds(), .object = object});
    const auto found = objects_.find(object);
    if (found == objects_.end() || found->second.kind == ObjectKind::connection) {
        return kIOReturnBadArgument;
    }
    objects_.erase(found);
    return 0;
}

kern_return_t Simulator::serviceClose(io_connect_t connect) {
    trace_.record({.kind = TraceEvent::Kind::close, .tUs = nowMicroseconds()});
    if (!isLive(connect, ObjectKind::connection)) {
        return kIOReturnBadArgument;
    }
    objects_.erase(connect);
    return 0;
}

kern_return_t Simulator::callStructMethod(io_connect_t connection, std::uint32_t selector,
                                          const void* input, std::size_t inputSize, void* output,
                                          std::size_t* outputSize) {
    TraceEvent event{.kind = TraceEvent::Kind::structCall,
                     .tUs = nowMicroseconds(),
                     .selector = selector,
                     .request = copyBytes(input, inputSize)};
    const std::size_t replyRoom = outputSize == nullptr ? 0 : *outputSize;
    const bool wellFormed = isLive(connection, ObjectKind::connection) &&
                            selector == exchangeSelector && input != nullptr &&
                            inputSize == blockSize && output != nullptr && replyRoom == blockSize;
    if (!wellFormed) {
        event.kr = kIOReturnBadArgument;
    } else {
        SMCParamStruct request;
        SMCParamStruct reply;
        std::memcpy(&request, input, blockSize);
        std::memcpy(&reply, output, blockSize);
        const SimulatedSMC::Outcome outcome = smc_->handle(request, reply, nowMicroseconds());
        event.kr = outcome.kr;
        if (outcome.kr == 0) {
            std::memcpy(output, &reply, blockSize);
            *outputSize = blockSize;
        }
        if (outcome.accepted) {
            saveState();
        }
    }
    event.reply = copyBytes(output, replyRoom);
    const kern_return_t kr = event.kr;
    trace_.record(std::move(event));
    return kr;
}

void Simulator::saveState() {
    std::string error;
    if (options_.statePath.empty() ||
        replaceFile(options_.statePath, formatState(smc_->machine()), error)) {
        return;
    }
    // One line is enough: later saves fail for the same reason.
    if (!stateSaveFailed_) {
        reportFile("state", options_.statePath, error);
        stateSaveFailed_ = true;
    }
}

int Simulator::sysctlByName(const char* name, void* oldp, std::size_t* oldlenp) {
    if (name == nullptr || std::strcmp(name, modelName) != 0 || oldlenp == nullptr || !smc_ ||
        !smc_->machine().model) {
        errno = ENOENT;
        return -1;
    }
    const std::string& model = *smc_->machine().model;
    const std::size_t length = model.size() + 1; // with its terminating NUL
    if (oldp == nullptr) {
        *oldlenp = length;
        return 0;
    }
    if (*oldlenp < length) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(oldp, model.c_str(), length);
    *oldlenp = length;
    return 0;
}

void Simulator::pause(std::uint32_t microseconds) {
    trace_.record(
        {.kind = TraceEvent::Kind::pause, .tUs = nowMicroseconds(), .pauseUs = microseconds});
    clock_.pause(microseconds);
}

} // namespace aeridon::sim
