#include "sim/simulator.h"

#include "sim/file_io.h"
#include "sim/json_text.h"
#include "sim/state_file.h"
#include "sim/wire_block.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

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
constexpr auto kIOReturnNotPrivileged = simNotPrivileged;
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

// The decimal number that is all of `text`, if it is at most `max`: no sign, no spaces.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t max) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || number > (max - static_cast<std::uint64_t>(c - '0')) / 10) {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The signals a run may be sent to stop it, by the names AERIDON_SIM_SIGNAL gives them.
constexpr std::pair<std::string_view, int> stopSignals[] = {
    {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

// The milliseconds after "@" in "<what>@<milliseconds>", in microseconds; `what` is set to the
// text before it.
std::optional<std::uint64_t> timeAfterAt(std::string_view item, std::string_view& what) {
    const std::size_t at = item.find('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    what = item.substr(0, at);
    const auto milliseconds = wholeNumber(item.substr(at + 1), UINT64_MAX / 1000);
    return milliseconds ? std::optional<std::uint64_t>(*milliseconds * 1000) : std::nullopt;
}

// "<NAME>@<milliseconds>", such as "INT@1500".
std::optional<ScheduledSignal> parseSignal(std::string_view text) {
    std::string_view name;
    const auto atUs = timeAfterAt(text, name);
    for (const auto& [known, number] : stopSignals) {
        if (atUs && name == known) {
            return ScheduledSignal{.number = number, .atUs = *atUs};
        }
    }
    return std::nullopt;
}

// Each of the comma-separated items of `text`, handed to `parseItem` in order. False when an
// item is empty or `parseItem` refuses it.
template <typename ParseItem>
bool eachItem(std::string_view text, ParseItem parseItem) {
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (item.empty() || !parseItem(item)) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

// Watts as AERIDON_SIM_LOAD gives them: digits, and optionally a point and more digits.
std::optional<double> watts(std::string_view text) {
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t point = text.find('.');
    double number = 0;
    if (!digits(text.substr(0, point)) ||
        (point != std::string_view::npos && !digits(text.substr(point + 1))) ||
        std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) {
        return std::nullopt;
    }
    return number;
}

// "<watts>@<milliseconds>[,...]", such as "30@0,5.5@60000".
std::optional<std::vector<LoadStep>> parseLoad(std::string_view text) {
    std::vector<LoadStep> steps;
    const bool parsed = eachItem(text, [&steps](std::string_view item) {
        std::string_view what;
        const auto atUs = timeAfterAt(item, what);
        const auto power = atUs ? watts(what) : std::nullopt;
        if (power) {
            steps.push_back({.watts = *power, .atUs = *atUs});
        }
        return power.has_value();
    });
    return parsed ? std::optional(std::move(steps)) : std::nullopt;
}

// "wake@<milliseconds>[,...]", such as "wake@1500".
std::optional<std::vector<std::uint64_t>> parseEvents(std::string_view text) {
    std::vector<std::uint64_t> wakes;
    const bool parsed = eachItem(text, [&wakes](std::string_view item) {
        std::string_view what;
        const auto atUs = timeAfterAt(item, what);
        if (atUs && what == "wake") {
            wakes.push_back(*atUs);
            return true;
        }
        return false;
    });
    return parsed ? std::optional(std::move(wakes)) : std::nullopt;
}

} // namespace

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
    // Problems met here come before those the simulator meets with its own files.
    std::vector<std::string> problems;
    const auto problem = [&options, &problems](std::string line) {
        if (options.report) {
            options.report(line);
        }
        problems.push_back(std::move(line));
    };
    std::optional<Machine> machine;
    const std::string machinePath = environment("AERIDON_SIM_MACHINE");
    if (!machinePath.empty()) {
        std::string error;
        if (const auto text = readTextFile(machinePath, error)) {
            machine = parseMachine(*text, error);
        }
        if (!machine) {
            problem(fileProblem("machine", machinePath, error));
        }
    }
    if (const std::string euid = environment("AERIDON_SIM_EUID"); !euid.empty()) {
        if (const auto user = wholeNumber(euid, UINT32_MAX)) {
            options.effectiveUser = static_cast<std::uint32_t>(*user);
        } else {
            problem("aeridon: simulated euid " + escapeControlCharacters(euid) +
                    ": must be a whole number");
        }
    }
    if (const std::string signal = environment("AERIDON_SIM_SIGNAL"); !signal.empty()) {
        options.signal = parseSignal(signal);
        if (!options.signal) {
            problem("aeridon: simulated signal " + escapeControlCharacters(signal) +
                    ": must be INT, TERM or HUP @ milliseconds");
        }
    }
    if (const std::string load = environment("AERIDON_SIM_LOAD"); !load.empty()) {
        if (auto steps = parseLoad(load)) {
            options.load = std::move(*steps);
        } else {
            problem("aeridon: simulated load " + escapeControlCharacters(load) +
                    ": must be watts @ milliseconds, separated by commas");
        }
    }
    if (const std::string events = environment("AERIDON_SIM_EVENT"); !events.empty()) {
        if (auto wakes = parseEvents(events)) {
            options.wakesUs = std::move(*wakes);
        } else {
            problem("aeridon: simulated event " + escapeControlCharacters(events) +
                    ": must be wake @ milliseconds, separated by commas");
        }
    }
    // The built tool may run for days: its trace goes to the file alone.
    options.keepTrace = false;
    auto simulator = std::make_unique<Simulator>(std::move(machine), std::move(options));
    simulator->problems_.insert(simulator->problems_.begin(), problems.begin(), problems.end());
    if (machinePath.empty()) {
        simulator->setupHint_ = "aeridon: no simulated Mac: set AERIDON_SIM_MACHINE to a machine "
                                "file, such as sim/machines/m3.json";
    }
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
    const std::size_t before = wakesDone_;
    while (wakesDone_ < options_.wakesUs.size() &&
           options_.wakesUs[wakesDone_] <= nowMicroseconds()) {
        const std::uint64_t atUs = options_.wakesUs[wakesDone_++];
        if (smc_) {
            smc_->wake(atUs);
        }
        record({.kind = TraceEvent::Kind::wake, .tUs = atUs});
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
    actOnDueEvents();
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
    actOnDueEvents();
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
    actOnDueEvents();
    ReturnCode kr = 0;
    if (!isLive(service, ObjectKind::service) || owningTask != simTaskPort ||
        type != smcUserClientType || connect == nullptr) {
        kr = kIOReturnBadArgument;
    } else if (smc_->machine().open == OpenBehaviour::refused) {
        kr = kIOReturnNotPrivileged;
    } else {
        *connect = makeObject(ObjectKind::connection);
    }
    record({.kind = TraceEvent::Kind::open, .tUs = nowMicroseconds(), .kr = kr});
    return kr;
}

ReturnCode Simulator::objectRelease(ObjectId object) {
    actOnDueEvents();
    record({.kind = TraceEvent::Kind::release, .tUs = nowMicroseconds(), .object = object});
    const auto found = objects_.find(object);
    if (found == objects_.end() || found->second.kind == ObjectKind::connection) {
        return kIOReturnBadArgument;
    }
    objects_.erase(found);
    return 0;
}

ReturnCode Simulator::serviceClose(ObjectId connect) {
    actOnDueEvents();
    record({.kind = TraceEvent::Kind::close, .tUs = nowMicroseconds()});
    if (!isLive(connect, ObjectKind::connection)) {
        return kIOReturnBadArgument;
    }
    objects_.erase(connect);
    return 0;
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
        // The driver checks the caller before the SMC sees the request: a refused write reaches
        // no key, whatever key it names.
        const bool refusedWrite =
            request.command() == static_cast<std::uint8_t>(WireCommand::write) &&
            smc_->machine().writesNeedRoot && options_.effectiveUser != 0;
        const SimulatedSMC::Outcome outcome =
            refusedWrite ? SimulatedSMC::Outcome{kIOReturnNotPrivileged, false}
                         : smc_->handle(request, reply, nowMicroseconds());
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

} // namespace aeridon::sim
