#include "sim/simulator.h"

#include "sim/file_io.h"
#include "sim/state_file.h"
#include "sim/wire_block.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace aeridon::sim {
namespace {

// The one service class whose user client is the SMC.
constexpr std::string_view smcServiceClass = "AppleSMC";
// The one system value the simulated machine offers.
constexpr const char* modelName = "hw.model";
// The one kind of user client that the AppleSMC driver offers.
constexpr std::uint32_t smcUserClientType = 0;

// IOReturn values the simulated registry and driver give, as IOKit names them.
constexpr auto kIOReturnNoDevice = static_cast<ReturnCode>(0xE00002C0);
constexpr auto kIOReturnNotPrivileged = static_cast<ReturnCode>(0xE00002C1);
constexpr auto kIOReturnBadArgument = static_cast<ReturnCode>(0xE00002C2);

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::uint8_t> copyBytes(const void* from, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    return from == nullptr
               ? std::vector<std::uint8_t>()
               : std::vector<std::uint8_t>(bytes, bytes + std::min(count, wireBlockSize));
}

std::string fileProblem(const char* what, const std::string& path, const std::string& reason) {
    return "aeridon: simulated " + std::string(what) + " " + path + ": " + reason;
}

} // namespace

Simulator::Simulator(std::optional<Machine> machine, Options options)
    : options_(std::move(options)), clock_(options_.clock) {
    loadState(machine);
    if (machine) {
        smc_.emplace(std::move(*machine));
    }
    std::string error;
    if (!options_.tracePath.empty() && !trace_.appendTo(options_.tracePath, error)) {
        reportFile("trace", options_.tracePath, error);
    }
}

std::unique_ptr<Simulator> Simulator::fromEnvironment(Reporter report) {
    Options options;
    options.clock = environment("AERIDON_SIM_CLOCK") == "virtual" ? Clock::Mode::virtualTime
                                                                  : Clock::Mode::realTime;
    options.statePath = environment("AERIDON_SIM_STATE");
    options.tracePath = environment("AERIDON_SIM_TRACE");
    options.report = std::move(report);
    std::optional<Machine> machine;
    std::string problem;
    const std::string machinePath = environment("AERIDON_SIM_MACHINE");
    if (!machinePath.empty()) {
        std::string error;
        if (const auto text = readTextFile(machinePath, error)) {
            machine = parseMachine(*text, error);
        }
        if (!machine) {
            problem = fileProblem("machine", machinePath, error);
            if (options.report) {
                options.report(problem);
            }
        }
    }
    auto simulator = std::make_unique<Simulator>(std::move(machine), std::move(options));
    if (!problem.empty()) {
        simulator->problems_.insert(simulator->problems_.begin(), problem);
    }
    return simulator;
}

void Simulator::reportFile(const char* what, const std::string& path, const std::string& reason) {
    problems_.push_back(fileProblem(what, path, reason));
    if (options_.report) {
        options_.report(problems_.back());
    }
}

void Simulator::loadState(std::optional<Machine>& machine) {
    if (!machine || options_.statePath.empty()) {
        return;
    }
    std::string error;
    bool missing = false;
    const auto text = readTextFile(options_.statePath, error, &missing);
    if ((!text && !missing) || (text && !applyState(*text, *machine, error))) {
        reportFile("state", options_.statePath, error);
        machine.reset();
    }
}

ObjectId Simulator::makeObject(ObjectKind kind) {
    const ObjectId object = nextObject_++;
    objects_[object] = RegistryObject{kind, {}};
    return object;
}

bool Simulator::isLive(ObjectId object, ObjectKind kind) const {
    const auto found = objects_.find(object);
    return found != objects_.end() && found->second.kind == kind;
}

ReturnCode Simulator::getMatchingServices(const char* serviceClass, ObjectId* existing) {
    if (existing == nullptr) {
        return kIOReturnBadArgument;
    }
    if (serviceClass == nullptr || serviceClass != smcServiceClass) {
        *existing = 0;
        return kIOReturnNoDevice;
    }
    if (smc_ && smc_->machine().open == OpenBehaviour::lookupFails) {
        return kIOReturnNoDevice;
    }
    const ObjectId iterator = makeObject(ObjectKind::iterator);
    if (smc_ && smc_->machine().open != OpenBehaviour::noService) {
        const ObjectId service = makeObject(ObjectKind::service);
        objects_[iterator].services.push_back(service);
    }
    *existing = iterator;
    return 0;
}

ObjectId Simulator::iteratorNext(ObjectId iterator) {
    if (!isLive(iterator, ObjectKind::iterator)) {
        return 0;
    }
    std::vector<ObjectId>& services = objects_[iterator].services;
    if (services.empty()) {
        return 0;
    }
    const ObjectId service = services.front();
    services.erase(services.begin());
    return service;
}

ReturnCode Simulator::serviceOpen(ObjectId service, std::uint32_t owningTask, std::uint32_t type,
                                  ObjectId* connect) {
    ReturnCode kr = 0;
    if (!isLive(service, ObjectKind::service) || owningTask != simTaskPort ||
        type != smcUserClientType || connect == nullptr) {
        kr = kIOReturnBadArgument;
    } else if (smc_->machine().open == OpenBehaviour::refused) {
        kr = kIOReturnNotPrivileged;
    } else {
        *connect = makeObject(ObjectKind::connection);
    }
    trace_.record({.kind = TraceEvent::Kind::open, .tUs = nowMicroseconds(), .kr = kr});
    return kr;
}

ReturnCode Simulator::objectRelease(ObjectId object) {
    trace_.record({.kind = TraceEvent::Kind::release, .tUs = nowMicroseconds(), .object = object});
    const auto found = objects_.find(object);
    if (found == objects_.end() || found->second.kind == ObjectKind::connection) {
        return kIOReturnBadArgument;
    }
    objects_.erase(found);
    return 0;
}

ReturnCode Simulator::serviceClose(ObjectId connect) {
    trace_.record({.kind = TraceEvent::Kind::close, .tUs = nowMicroseconds()});
    if (!isLive(connect, ObjectKind::connection)) {
        return kIOReturnBadArgument;
    }
    objects_.erase(connect);
    return 0;
}

ReturnCode Simulator::callStructMethod(ObjectId connection, std::uint32_t selector,
                                       const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) {
    TraceEvent event{.kind = TraceEvent::Kind::structCall,
                     .tUs = nowMicroseconds(),
                     .selector = selector,
                     .request = copyBytes(input, inputSize)};
    const std::size_t replyRoom = outputSize == nullptr ? 0 : *outputSize;
    const bool wellFormed = isLive(connection, ObjectKind::connection) &&
                            selector == wireExchangeSelector && input != nullptr &&
                            inputSize == wireBlockSize && output != nullptr &&
                            replyRoom == wireBlockSize;
    if (!wellFormed) {
        event.kr = kIOReturnBadArgument;
    } else {
        // The driver writes only the reply fields it answers; the rest keeps what was there.
        const WireBlock request(std::span(static_cast<const std::uint8_t*>(input), inputSize));
        WireBlock reply(std::span(static_cast<const std::uint8_t*>(output), replyRoom));
        const SimulatedSMC::Outcome outcome = smc_->handle(request, reply, nowMicroseconds());
        event.kr = outcome.kr;
        if (outcome.kr == 0) {
            std::memcpy(output, reply.bytes().data(), wireBlockSize);
            *outputSize = wireBlockSize;
        }
        if (outcome.accepted) {
            saveState();
        }
    }
    event.reply = copyBytes(output, replyRoom);
    const ReturnCode kr = event.kr;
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

void Simulator::recordOutput(OutputStream stream, std::string_view line) {
    trace_.record({.kind = TraceEvent::Kind::output,
                   .tUs = nowMicroseconds(),
                   .stream = stream,
                   .line = std::string(line)});
}

} // namespace aeridon::sim
