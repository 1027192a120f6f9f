#include "sim/simulator.h"

#include "sim/environment.h"
#include "sim/file_io.h"
#include "sim/state_file.h"
#include "sim/wire_block.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace aeridon::sim {
namespace {

// The one system value the simulated machine offers.
constexpr const char* modelName = "hw.model";

std::vector<std::uint8_t> copyBytes(const void* from, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    return from == nullptr
               ? std::vector<std::uint8_t>()
               : std::vector<std::uint8_t>(bytes, bytes + std::min(count, wireBlockSize));
}

} // namespace

std::string fileProblem(const char* what, const std::string& path, const std::string& reason) {
    return "aeridon: simulated " + std::string(what) + " " + path + ": " + reason;
}

std::uint32_t realEffectiveUser() {
    return static_cast<std::uint32_t>(geteuid());
}

Simulator::Simulator(std::optional<Machine> machine, Options options)
    : options_(std::move(options)), clock_(options_.clock), trace_(options_.keepTrace) {
    std::sort(options_.wakesUs.begin(), options_.wakesUs.end());
    loadState(machine);
    if (machine) {
        for (const SimKey& key : machine->keys) {
            savedValues_.push_back(key.value);
        }
        smc_.emplace(std::move(*machine), options_.load);
        registry_ = Registry(smc_->machine().open);
    }
    std::string error;
    if (!options_.tracePath.empty() && !trace_.appendTo(options_.tracePath, error)) {
        reportFile("trace", options_.tracePath, error);
    }
}

std::unique_ptr<Simulator> Simulator::fromEnvironment(Reporter report) {
    Environment settings = readEnvironment(std::move(report));
    auto simulator =
        std::make_unique<Simulator>(std::move(settings.machine), std::move(settings.options));
    // Problems with the settings come before those the simulator meets with its own files.
    simulator->problems_.insert(simulator->problems_.begin(), settings.problems.begin(),
                                settings.problems.end());
    simulator->setupHint_ = std::move(settings.setupHint);
    return simulator;
}

void Simulator::reportFile(const char* what, const std::string& path, const std::string& reason) {
    problems_.push_back(fileProblem(what, path, reason));
    if (options_.report) {
        options_.report(problems_.back());
    }
}

void Simulator::record(TraceEvent event) {
    std::string error;
    if (!trace_.record(std::move(event), error)) {
        reportFile("trace", options_.tracePath, error);
    }
}

void Simulator::actOnDueEvents() {
    applyDueWakes();
    raiseDueSignal();
}

void Simulator::applyDueWakes() {
    const std::uint64_t now = nowMicroseconds();
    if (options_.samplePeriodUs && smc_) {
        while (nextSampleUs_ && *nextSampleUs_ <= now) {
            const std::uint64_t atUs = *nextSampleUs_;
            applyWakesUntil(atUs);
            recordSample(atUs);
            nextSampleUs_ = atUs <= UINT64_MAX - *options_.samplePeriodUs
                                ? std::optional(atUs + *options_.samplePeriodUs)
                                : std::nullopt;
        }
    }
    applyWakesUntil(now);
}

void Simulator::recordSample(std::uint64_t atUs) {
    // Brought up to that moment as a read at that time would: the die and the fans go where they
    // would go whether it is sampled or not.
    TraceEvent event{.kind = TraceEvent::Kind::sample, .tUs = atUs};
    event.dieC = smc_->dieTemperature(atUs);
    event.fansRpm = smc_->fanSpeeds(atUs);
    record(std::move(event));
}

void Simulator::applyWakesUntil(std::uint64_t atUs) {
    const std::size_t before = wakesDone_;
    while (wakesDone_ < options_.wakesUs.size() && options_.wakesUs[wakesDone_] <= atUs) {
        const std::uint64_t wakeUs = options_.wakesUs[wakesDone_++];
        if (smc_) {
            smc_->wake(wakeUs);
        }
        record({.kind = TraceEvent::Kind::wake, .tUs = wakeUs});
    }
    // A wake changes the machine as a write would, for the runs after this one too.
    if (smc_ && wakesDone_ != before) {
        saveState();
    }
}

bool Simulator::fansHeld() {
    applyDueWakes();
    return smc_ && smc_->fansHeld(nowMicroseconds());
}

std::optional<double> Simulator::dieTemperature() {
    applyDueWakes();
    return smc_ ? smc_->dieTemperature(nowMicroseconds()) : std::nullopt;
}

void Simulator::raiseDueSignal() {
    if (options_.signal && !signalRaised_ && nowMicroseconds() >= options_.signal->atUs) {
        raiseSignal();
    }
}

void Simulator::raiseSignal() {
    signalRaised_ = true;
    record({.kind = TraceEvent::Kind::signal,
            .tUs = nowMicroseconds(),
            .signal = options_.signal->number});
    std::raise(options_.signal->number);
}

void Simulator::loadState(std::optional<Machine>& machine) {
    if (!machine || options_.statePath.empty()) {
        return;
    }
    // Read without the lock: a state file is only ever replaced whole, by a rename.
    std::string error;
    bool missing = false;
    const auto text = readTextFile(options_.statePath, error, &missing);
    if ((!text && !missing) || (text && !applyState(*text, *machine, error))) {
        reportFile("state", options_.statePath, error);
        machine.reset();
    }
}

ReturnCode Simulator::getMatchingServices(const char* serviceClass, ObjectId* existing) {
    actOnDueEvents();
    return registry_.getMatchingServices(serviceClass, existing);
}

ObjectId Simulator::iteratorNext(ObjectId iterator) {
    actOnDueEvents();
    return registry_.iteratorNext(iterator);
}

ReturnCode Simulator::serviceOpen(ObjectId service, std::uint32_t owningTask, std::uint32_t type,
                                  ObjectId* connect) {
    actOnDueEvents();
    const ReturnCode kr = registry_.serviceOpen(service, owningTask, type, connect);
    record({.kind = TraceEvent::Kind::open, .tUs = nowMicroseconds(), .kr = kr});
    return kr;
}

ReturnCode Simulator::objectRelease(ObjectId object) {
    actOnDueEvents();
    record({.kind = TraceEvent::Kind::release, .tUs = nowMicroseconds(), .object = object});
    return registry_.objectRelease(object);
}

ReturnCode Simulator::serviceClose(ObjectId connect) {
    actOnDueEvents();
    record({.kind = TraceEvent::Kind::close, .tUs = nowMicroseconds()});
    return registry_.serviceClose(connect);
}

ReturnCode Simulator::callStructMethod(ObjectId connection, std::uint32_t selector,
                                       const void* input, std::size_t inputSize, void* output,
                                       std::size_t* outputSize) {
    actOnDueEvents();
    TraceEvent event{.kind = TraceEvent::Kind::structCall,
                     .tUs = nowMicroseconds(),
                     .selector = selector,
                     .request = copyBytes(input, inputSize)};
    const std::size_t replyRoom = outputSize == nullptr ? 0 : *outputSize;
    const bool wellFormed = registry_.isConnection(connection) &&
                            selector == wireExchangeSelector && input != nullptr &&
                            inputSize == wireBlockSize && output != nullptr &&
                            replyRoom == wireBlockSize;
    if (!wellFormed) {
        event.kr = simBadArgument;
    } else {
        // The driver writes only the reply fields it answers; the rest keeps what was there.
        const WireBlock request(std::span(static_cast<const std::uint8_t*>(input), inputSize));
        WireBlock reply(std::span(static_cast<const std::uint8_t*>(output), replyRoom));
        // The driver checks the caller before the SMC sees the request: a refused write reaches
        // no key, whatever key it names.
        const bool refusedWrite =
            request.command() == static_cast<std::uint8_t>(WireCommand::write) &&
            smc_->machine().writesNeedRoot && options_.effectiveUser != 0;
        const SimulatedSMC::Outcome outcome = refusedWrite
                                                  ? SimulatedSMC::Outcome{simNotPrivileged, false}
                                                  : smc_->handle(request, reply, nowMicroseconds());
        event.kr = outcome.kr;
        if (outcome.kr == 0) {
            std::memcpy(output, reply.bytes().data(), wireBlockSize);
            *outputSize = wireBlockSize;
        }
        // What the system did on its own before answering changes the machine as a write
        // would, for the runs after this one too.
        const bool changedItself = smc_->takeStateChange();
        if (outcome.accepted || changedItself) {
            saveState();
        }
    }
    event.reply = copyBytes(output, replyRoom);
    const ReturnCode kr = event.kr;
    record(std::move(event));
    return kr;
}

// Two runs may share one state file (a script may start the tool twice at once). Each keeps
// the values it loaded, and a save must not undo what the other run saved meanwhile. So every
// save, under an exclusive lock on "<state>.lock" beside the file the state path finally names,
// reads the file again, puts on it only the keys whose values this run changed since it last
// loaded or saved, and replaces the file before the lock is let go. The file then always holds
// what some interleaving of the two runs' writes gives. Each run still answers from its own
// values: it does not see the other run's writes.
bool Simulator::mergeIntoStateFile(std::string& error) {
    const std::optional<std::string> target = finalPath(options_.statePath);
    if (!target) {
        error = std::strerror(ELOOP);
        return false;
    }
    const std::optional<FileLock> lock = FileLock::take(*target + ".lock", error);
    if (!lock) {
        return false;
    }
    // A sensor that the die drives reads what the model says at this moment, which no run set:
    // it keeps what this run loaded, and the next run's die drives it afresh.
    Machine current = smc_->machine();
    for (std::size_t i = 0; i < current.keys.size(); ++i) {
        if (smc_->drivesKey(i)) {
            current.keys[i].value = savedValues_[i];
        }
    }
    Machine merged = current;
    bool missing = false;
    const std::optional<std::string> text = readTextFile(*target, error, &missing);
    if ((!text && !missing) || (text && !applyState(*text, merged, error))) {
        return false;
    }
    for (std::size_t i = 0; i < current.keys.size(); ++i) {
        if (current.keys[i].value != savedValues_[i]) {
            merged.keys[i].value = current.keys[i].value;
        }
    }
    if (!replaceFile(*target, formatState(merged), error)) {
        return false;
    }
    for (std::size_t i = 0; i < current.keys.size(); ++i) {
        savedValues_[i] = current.keys[i].value;
    }
    return true;
}

void Simulator::saveState() {
    std::string error;
    if (options_.statePath.empty() || mergeIntoStateFile(error)) {
        return;
    }
    // One line is enough: later saves fail for the same reason.
    if (!stateSaveFailed_) {
        reportFile("state", options_.statePath, error);
        stateSaveFailed_ = true;
    }
}

int Simulator::sysctlByName(const char* name, void* oldp, std::size_t* oldlenp) {
    actOnDueEvents();
    const int rc = answerSysctl(name, oldp, oldlenp);
    const int error = errno; // recording may report a trace problem, which may touch errno
    record({.kind = TraceEvent::Kind::sysctl,
            .tUs = nowMicroseconds(),
            .name = name == nullptr ? std::string() : std::string(name),
            .size = oldlenp == nullptr ? 0 : *oldlenp,
            .rc = rc});
    errno = error;
    return rc;
}

int Simulator::answerSysctl(const char* name, void* oldp, std::size_t* oldlenp) {
    if (name == nullptr || std::strcmp(name, modelName) != 0) {
        errno = ENOENT;
        return -1;
    }
    const std::uint64_t lookup = ++modelLookups_;
    if (oldlenp == nullptr || !smc_ || !smc_->machine().model) {
        errno = ENOENT;
        return -1;
    }
    const Machine& machine = smc_->machine();
    if (std::find(machine.modelFailures.begin(), machine.modelFailures.end(), lookup) !=
        machine.modelFailures.end()) {
        errno = EIO;
        return -1;
    }
    const std::string& model = *machine.model;
    // With its terminating NUL, unless the machine hands the characters over alone.
    const std::size_t length = model.size() + (machine.modelNul ? 1 : 0);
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
    actOnDueEvents();
    const std::uint64_t now = nowMicroseconds();
    record({.kind = TraceEvent::Kind::pause, .tUs = now, .pauseUs = microseconds});
    if (options_.signal && !signalRaised_ && options_.signal->atUs <= now + microseconds) {
        // The signal cuts the pause short, as it would cut a real sleep. On the real clock the
        // sleep may end earlier still, for another signal; then this one waits for its time.
        // On the real clock the time may have come between the check above and `now`.
        const std::uint64_t untilSignal =
            options_.signal->atUs - std::min(now, options_.signal->atUs);
        if (clock_.pause(static_cast<std::uint32_t>(untilSignal))) {
            applyDueWakes();
            raiseSignal();
        }
        return;
    }
    clock_.pause(microseconds);
}

void Simulator::recordOutput(OutputStream stream, std::string_view line) {
    record({.kind = TraceEvent::Kind::output,
            .tUs = nowMicroseconds(),
            .stream = stream,
            .line = std::string(line)});
}

LaunchctlAnswer Simulator::launchctl(const std::vector<std::string>& args) {
    const LaunchctlAnswer answer = options_.systemRoot.empty()
                                       ? LaunchctlAnswer{1, ""}
                                       : runLaunchctl(options_.systemRoot, args);
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) {
            line += ' ';
        }
        line += arg;
    }
    record({.kind = TraceEvent::Kind::launchctl,
            .tUs = nowMicroseconds(),
            .line = std::move(line),
            .rc = answer.status});
    return answer;
}

} // namespace aeridon::sim
