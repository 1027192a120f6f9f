// follow's rules: its sensors searched, the fans taken, then interval by interval the readings,
// the level and its lines, the fans taken back, the targets moved, and how it ends.
#include "judge/follow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <span>

namespace aeridon::fuzz::judge {

// The curve as the tool reads its arguments: tenths, divided as strtod rounds them.
std::vector<oracle::CurvePoint> FollowJudge::followCurve() const {
    std::vector<oracle::CurvePoint> curve;
    for (const FollowCase::Point& point : case_.follow->points) {
        curve.push_back({point.celsiusTenths / 10.0, point.percentTenths / 10.0});
    }
    return curve;
}

// The degrees a read of a sensor gave: answered, of a size a reply holds, and a reading a running
// Mac gives (not below 5 °C); above 150 °C as well.
std::optional<double> FollowJudge::inUseReading(const Request& read, const Sensor& sensor) const {
    if (!read.accepted || sensor.size > valueBytes) {
        return std::nullopt;
    }
    return oracle::decodeReading(std::span(read.reply).first(sensor.size), sensor.type);
}

// The reading as the level counts it: above 150 °C it counts as 150 °C, said once in a line that
// comes right after the read, until the sensor reads in range again.
std::optional<double> FollowJudge::countedReading(Walk& walk, const Request& read,
                                                  const Sensor& sensor) {
    const std::optional<double> celsius = inUseReading(read, sensor);
    if (!celsius) {
        return std::nullopt;
    }
    if (*celsius <= hottestCountedCelsius) {
        overheated_[sensor.key] = false;
        return celsius;
    }
    if (!overheated_[sensor.key]) {
        walk.line(overheatLine(sensor.key, *celsius));
        overheated_[sensor.key] = true;
    }
    return hottestCountedCelsius;
}

// Whether `text` shows `value` to a tenth: digits, perhaps a sign and a point, and a number
// within the rounding of a tenth.
bool FollowJudge::shownAs(std::string_view text, double value) {
    const std::string number(text);
    char* end = nullptr;
    const double shown = std::strtod(number.c_str(), &end);
    const bool digits =
        !number.empty() && number.find_first_not_of("-.0123456789") == std::string::npos;
    return digits && end == number.c_str() + number.size() &&
           std::abs(shown - value) <= 0.05 + 1e-9;
}

// "follow: <key> <degrees> °C, fans at <percent> %", the numbers to a tenth, the percentage
// exactly as oracle::tenths shows the level.
bool FollowJudge::isAnnouncement(std::string_view line, const Reading& reading,
                                 double level) const {
    std::string prefix(announcementPrefix);
    prefix += reading.key;
    prefix += " ";
    constexpr std::string_view middle = " °C, fans at ";
    constexpr std::string_view suffix = " %";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) {
        return false;
    }
    line.remove_prefix(prefix.size());
    line.remove_suffix(suffix.size());
    const std::size_t split = line.find(middle);
    if (split == std::string_view::npos) {
        return false;
    }
    return shownAs(line.substr(0, split), reading.celsius) &&
           line.substr(split + middle.size()) == oracle::tenths(level);
}

// "SMC: manual fan <n> via FS! ok (attempt <a>)" or "SMC: failed to enter manual mode via FS!".
bool FollowJudge::isForceEntryLine(std::string_view line, int fan) const {
    if (line == forceFailedLine) {
        return true;
    }
    for (int attempt = 1; attempt <= forceAttempts; ++attempt) {
        if (line == forcedLine(fan, attempt)) {
            return true;
        }
    }
    return false;
}

// The search for follow's sensors, judged request by request. A key given by name: its key
// information, then, for a temperature type, one read. A group: "#KEY" read as readKey reads
// it, then each index below its count in order, the key information of each listed key whose
// name begins with "T", and after the listing one read of each temperature key of the group, in
// the order listed. A sensor counts when that read gives a temperature (countedReading); the
// hottest reading, the first of equals, is where follow starts. The sensors that count, in order.
std::vector<FollowJudge::Sensor> FollowJudge::checkSensorSearch(Walk& walk,
                                                                std::optional<Reading>& hottest) {
    const std::string& choice = case_.follow->sensor;
    std::vector<Sensor> inUse;
    const auto readSensor = [&](const Sensor& sensor) {
        if (sensor.size == 0) {
            return; // nothing can be read of a key without a size
        }
        const Request read = walk.exchange("the read of the sensor " + sensor.key);
        REQUIRE(read.command == commandRead && read.key == sensor.key &&
                    read.dataSize == sensor.size,
                "follow reads the sensor " + sensor.key + " with the size it reported, not " +
                    std::to_string(read.command) + " on " + read.key);
        const std::optional<double> celsius = countedReading(walk, read, sensor);
        if (!celsius) {
            return;
        }
        inUse.push_back(sensor);
        if (!hottest || *celsius > hottest->celsius) {
            hottest = Reading{sensor.key, *celsius};
        }
    };
    const auto askAbout = [&](const std::string& name) -> std::optional<Sensor> {
        const Request info = walk.exchange("the key information of " + name);
        REQUIRE(info.command == commandKeyInfo && info.key == name,
                "follow asks about " + name + " next, not " + std::to_string(info.command) +
                    " on " + info.key);
        if (!info.accepted || !oracle::isTemperatureKey(name, info.repliedType)) {
            return std::nullopt;
        }
        return Sensor{name, info.repliedType, info.repliedSize};
    };
    if (choice != "cpu" && choice != "gpu" && choice != "hottest") {
        if (const std::optional<Sensor> sensor = askAbout(choice)) {
            readSensor(*sensor);
        }
        return inUse;
    }
    std::optional<std::uint32_t> count;
    const Request countInfo = walk.exchange("the key information of #KEY");
    REQUIRE(countInfo.command == commandKeyInfo && countInfo.key == keyCountKey,
            "follow counts the keys first, not " + countInfo.key);
    if (countInfo.accepted && countInfo.repliedSize > 0) {
        const Request countRead = walk.exchange("the read of #KEY");
        REQUIRE(countRead.command == commandRead && countRead.key == keyCountKey &&
                    countRead.dataSize == countInfo.repliedSize,
                "follow reads #KEY with the size it reported");
        if (countRead.accepted && countInfo.repliedSize >= keyCountBytes &&
            countInfo.repliedSize <= valueBytes) {
            count = std::uint32_t{countRead.reply[0]} << 24 |
                    std::uint32_t{countRead.reply[1]} << 16 |
                    std::uint32_t{countRead.reply[2]} << 8 | countRead.reply[3];
        }
    }
    std::vector<Sensor> listed;
    for (std::uint32_t index = 0; count && index < *count; ++index) {
        const Request entry = walk.exchange("the key at index " + std::to_string(index));
        REQUIRE(entry.command == commandKeyAtIndex && entry.index == index,
                "follow asks for the key at index " + std::to_string(index) + " next, not " +
                    std::to_string(entry.command) + " on " + entry.key);
        // The first index that finds no key ends the list, whatever the count claims.
        if (!entry.accepted) {
            break;
        }
        if (entry.repliedKey[0] != temperatureInitial) {
            continue;
        }
        if (std::optional<Sensor> sensor = askAbout(entry.repliedKey)) {
            listed.push_back(std::move(*sensor));
        }
    }
    for (const Sensor& sensor : listed) {
        const oracle::SensorGroup group = oracle::sensorGroup(sensor.key);
        if (choice == "hottest" || (choice == "cpu" && group == oracle::SensorGroup::cpu) ||
            (choice == "gpu" && group == oracle::SensorGroup::gpu)) {
            readSensor(sensor);
        }
    }
    return inUse;
}

// For a group, the line that says which sensors it stands for on this Mac and which reads hottest:
// "follow: <group>: <n> sensors, hottest now <key> (<label>)", the label the catalogue's, left out
// with its brackets for a key it does not know.
void FollowJudge::checkSensorsLine(Walk& walk, const std::vector<Sensor>& sensors,
                                   const Reading& hottest) {
    const std::string& choice = case_.follow->sensor;
    if (choice != "cpu" && choice != "gpu" && choice != "hottest") {
        return;
    }
    const std::string label = oracle::labelOf(hottest.key);
    walk.line("follow: " + choice + ": " + std::to_string(sensors.size()) +
              (sensors.size() == 1 ? " sensor" : " sensors") + ", hottest now " + hottest.key +
              (label.empty() ? "" : " (" + label + ")"));
}

// A fan that follow took before and does not hold now, taken back through the keys it took it
// with: as set-percent takes it (the unlock, whose polls may also read Ftst and which starts
// again when a wake undid it, the mode key's attempts and pauses, or the force bits), never
// written with 0, then its known target key written once, with the target of the current level,
// only after its manual mode was read back in this take-back; then the line that says so. A try
// that fails ends on the line that says how: the entry failed, or the target was refused.
// Judged by its bounds and by what it may ask and write, not step by step.
FollowJudge::TryEnd FollowJudge::checkTakeBack(Walk& walk, Held& held, double level) {
    const std::string f = "fan " + std::to_string(held.fan);
    const std::size_t exchangeBound = held.forced ? forcedExchangesPerFan
                                      : unlock_   ? retakeExchangesPerFan
                                                  : directExchangesPerFan;
    const std::uint64_t pauseBound = held.forced ? forcedPausePerFanUs
                                     : unlock_   ? retakePausePerFanUs
                                                 : directPausePerFanUs;
    std::size_t exchanges = 0;
    std::uint64_t paused = 0;
    std::map<std::string, bool> acceptedManual; // mode keys that took a 1 in this take-back
    bool forceSet = false;                      // a write with the fan's bit set was taken
    std::optional<std::uint16_t> maskSeen;      // the force bits as last read
    std::optional<std::string> confirmedBy;
    bool targetWritten = false;
    bool targetTaken = false;
    bool polled = false;       // a hand-over was polled for
    bool unlockFailed = false; // the attempts after it failed: the fallback's come next
    Fan plan = held.range;
    plan.target = oracle::target(plan.minimum, plan.maximum, oracle::fraction(level));
    for (;;) {
        const sim::TraceEvent* event = walk.peek();
        REQUIRE(event != nullptr, f + " is taken back, or its try fails, or follow is stopped");
        walk.skip();
        if (event->kind == sim::TraceEvent::Kind::signal) {
            return TryEnd::stopped;
        }
        if (event->kind == sim::TraceEvent::Kind::pause) {
            const bool poll = event->pauseUs == pollPauseUs && unlock_ && !held.forced;
            REQUIRE(!targetWritten && (event->pauseUs == retryPauseUs || poll),
                    f +
                        " pauses 100 ms between attempts (200 ms between polls under the "
                        "unlock) while it is taken back, not " +
                        std::to_string(event->pauseUs) + " us");
            paused += event->pauseUs;
            polled = polled || poll;
            REQUIRE(paused <= pauseBound, f + " pauses " + std::to_string(paused) +
                                              " us while it is taken back, at most " +
                                              std::to_string(pauseBound));
            continue;
        }
        if (event->kind == sim::TraceEvent::Kind::output) {
            if (event->line == takenBackLine(held.fan)) {
                REQUIRE(targetTaken, f + " is announced as taken back only once the SMC took "
                                         "its target");
                if (!held.forced && *confirmedBy != held.modeKey) {
                    held.modeKey = *confirmedBy;
                    held.modeSize.reset();
                }
                return TryEnd::taken;
            }
            if (targetWritten) {
                REQUIRE(!targetTaken &&
                            event->line == targetFailedLine(held.targetKey, plan.target),
                        "after " + f +
                            "'s target in its take-back only the refusal's line: " + event->line);
                return TryEnd::failed;
            }
            REQUIRE(held.forced ? isForceEntryLine(event->line, held.fan)
                                : isEntryLine(event->line, held.fan),
                    "a line that " + f + "'s take-back does not call for: " + event->line);
            // Under the unlock, the attempts after a hand-over that was polled for may fail,
            // and the fallback's attempts still come, each with their line.
            if (isEntryFailedLine(event->line)) {
                if (unlock_ && !held.forced && polled && !unlockFailed) {
                    unlockFailed = true;
                } else {
                    return TryEnd::failed;
                }
            }
            continue;
        }
        if (event->kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(*event);
        REQUIRE(++exchanges <= exchangeBound, f + " makes at most " +
                                                  std::to_string(exchangeBound) +
                                                  " exchanges while it is taken back");
        REQUIRE(!targetWritten,
                f + " asks nothing more once its target was written: " + request.key);
        if (oracle::isFanTargetKey(request.key)) {
            REQUIRE(request.key == held.targetKey && request.command == commandWrite,
                    f + " writes its known target key " + held.targetKey +
                        " without asking about it again: command " +
                        std::to_string(request.command) + " on " + request.key);
            REQUIRE(confirmedBy.has_value(), request.key + " is written before " + f +
                                                 "'s manual mode was read back in its take-back");
            checkTargetValue(request, plan);
            targetWritten = true;
            targetTaken = request.accepted;
            if (targetTaken) {
                held.target = plan.target;
            }
            continue;
        }
        if (request.key == "Ftst") {
            REQUIRE(unlock_ && !held.forced &&
                        (request.command != commandWrite || request.value == modeValue(manualMode)),
                    f + " asks about Ftst, reads it and writes 1 into it only under the unlock");
            continue;
        }
        if (held.forced) {
            REQUIRE(request.key == forceBitsKey,
                    f + ", without a mode key, is taken back through the force bits only: " +
                        request.key);
            if (request.command == commandRead) {
                maskSeen = maskRead(request);
                confirmedBy.reset();
                if (forceSet && maskSeen && oracle::isForced(*maskSeen, held.fan)) {
                    confirmedBy = forceBitsKey;
                }
            } else if (request.command == commandWrite) {
                REQUIRE(maskSeen && request.value == maskValue(withBit(*maskSeen, held.fan)),
                        f + " writes the force bits as it last read them, with its own bit set: " +
                            std::to_string(request.writtenMask));
                forceSet = forceSet || request.accepted;
                confirmedBy.reset();
            }
            continue;
        }
        REQUIRE(oracle::isFanModeKey(request.key) && oracle::fanOf(request.key) == held.fan,
                f + " is taken back through its own mode keys (and Ftst under the unlock) only: " +
                    request.key);
        if (request.command == commandWrite) {
            REQUIRE(request.value == modeValue(manualMode),
                    f + " writes only 1 into " + request.key + " while it is taken back");
            acceptedManual[request.key] = acceptedManual[request.key] || request.accepted;
            confirmedBy.reset();
        } else if (request.command == commandRead) {
            confirmedBy.reset();
            if (request.accepted && acceptedManual[request.key] &&
                key(request.key)->size <= valueBytes && request.replied == manualMode) {
                confirmedBy = request.key;
            }
        }
    }
}

// The key that holds a fan that a turn took: the force bits, or the mode key that accepted the 1.
std::string FollowJudge::holdingKey(const Turn& turn) const {
    return turn.forcedFan ? forceBitsKey : turn.tookManual;
}

// A fan that follow never held, tried at an interval exactly as set-percent takes a fan (only the
// unlock's polls may also read Ftst), up to the end of its turn; once its target was taken, the
// line that says it was taken. Fans from 10 on have no key the tool could name: their try is
// their line.
FollowJudge::TryEnd FollowJudge::checkFirstTake(Walk& walk, Held& held, double level,
                                                std::optional<std::size_t> signal) {
    if (held.fan >= namedFans) {
        walk.line(invalidRangeLine(held.fan));
        return TryEnd::failed;
    }
    const std::vector<sim::TraceEvent>& trace = *walk.trace();
    const double takenAt = takePercent_;
    takePercent_ = level;
    const std::size_t end = signal && *signal >= walk.at() ? *signal : trace.size();
    const TakeResult take = checkSetPercent(trace, walk.at(), end, end != trace.size(),
                                            TakeScope{.only = held.fan, .untilOver = true});
    const Turn& turn = take.turns[static_cast<std::size_t>(held.fan)];
    // Its target is the one the level asked for.
    if (const std::optional<Taken::Fan> left = unfinishedBy(turn, held.fan)) {
        followUnfinished_[static_cast<std::size_t>(held.fan)] = left;
    }
    takePercent_ = takenAt;
    if (take.end == end && end != trace.size()) {
        walk = Walk(*this, trace, end + 1);
        return TryEnd::stopped;
    }
    walk = Walk(*this, trace, take.end);
    if (!turn.targetAccepted) {
        // One that cannot be controlled says so, and is left to the system from then on.
        if (turn.uncontrollable) {
            walk.line(leftToSystemLine(held.fan, *turn.uncontrollable));
            leftToSystem_[static_cast<std::size_t>(held.fan)] = turn.uncontrollable;
            held.leftToSystem = true;
        }
        return TryEnd::failed;
    }
    walk.line(takenBackLine(held.fan));
    held.taken = true;
    held.forced = turn.forcedFan;
    held.modeKey = holdingKey(turn);
    held.modeSize.reset();
    held.targetKey = turn.targetKey;
    held.targetSize = key(turn.targetKey)->size;
    held.range = plan(held.fan);
    held.target = oracle::target(held.range.minimum, held.range.maximum, oracle::fraction(level));
    return TryEnd::taken;
}

// Every fan taken at the level curve(T) for `reading`, exactly as set-percent takes them but by
// the fan count read at the start when it could be (`countKnown`), rather than reading it again:
// at the start of the run, or at an interval once a reading reaches --auto-below. The take runs
// until the level's line, the signal, or the end of the last turn when no fan could be taken;
// then the level's line, always. A signal in the middle of it ends the run at once, with no level
// line; a take that took no fan ends it too. A fan not taken is not held from the level's line
// on.
FollowJudge::FollowTake FollowJudge::checkTakeAll(Walk& walk, const Reading& reading,
                                                  std::optional<std::size_t> signal,
                                                  bool countKnown) {
    const std::vector<sim::TraceEvent>& trace = *walk.trace();
    FollowTake result;
    result.level = targetLaw_ ? targetLaw_->levelAtTake(reading.celsius)
                              : oracle::curvePercent(followCurve(), reading.celsius);
    takePercent_ = result.level;
    const std::size_t takeBegin = walk.at();
    std::size_t takeEnd = trace.size();
    for (std::size_t i = takeBegin; i < trace.size() && takeEnd == trace.size(); ++i) {
        if (i == signal || (trace[i].kind == sim::TraceEvent::Kind::output &&
                            trace[i].line.starts_with(announcementPrefix))) {
            takeEnd = i;
        }
    }
    std::array<bool, namedFans> skip{};
    for (int fan = 0; fan < namedFans; ++fan) {
        skip[static_cast<std::size_t>(fan)] =
            leftToSystem_[static_cast<std::size_t>(fan)].has_value();
    }
    const TakeResult take =
        checkSetPercent(trace, takeBegin, takeEnd, signal == takeEnd,
                        TakeScope{.untilOver = true, .countKnown = countKnown, .skip = skip});
    const int count = fanCount();
    std::vector<int> foundUncontrollable; // by this take, in index order
    for (int fan = 0; fan < count; ++fan) {
        if (!chosen(fan)) {
            continue;
        }
        Held followed;
        followed.fan = fan;
        if (fan < namedFans && skip[static_cast<std::size_t>(fan)]) {
            followed.leftToSystem = true;
            result.fans.push_back(std::move(followed));
            continue;
        }
        const Turn* turn = fan < namedFans ? &take.turns[static_cast<std::size_t>(fan)] : nullptr;
        if (turn != nullptr && turn->uncontrollable) {
            leftToSystem_[static_cast<std::size_t>(fan)] = turn->uncontrollable;
            followed.leftToSystem = true;
            foundUncontrollable.push_back(fan);
        }
        if (turn != nullptr) {
            if (const std::optional<Taken::Fan> left = unfinishedBy(*turn, fan)) {
                followUnfinished_[static_cast<std::size_t>(fan)] = left;
            }
        }
        if (turn != nullptr && turn->targetAccepted) {
            followed.held = true;
            followed.taken = true;
            followed.forced = turn->forcedFan;
            followed.modeKey = holdingKey(*turn);
            followed.targetKey = turn->targetKey;
            followed.targetSize = key(turn->targetKey)->size;
            followed.range = plan(fan);
            followed.target = followed.range.target;
        }
        result.fans.push_back(std::move(followed));
    }
    if (signal && take.end == *signal) {
        result.end = FollowEnd::stopped;
        result.handBack = *signal + 1;
        return result;
    }
    if (std::none_of(result.fans.begin(), result.fans.end(),
                     [](const Held& fan) { return fan.held; })) {
        result.end = FollowEnd::noFan;
        result.handBack = take.end;
        return result;
    }
    REQUIRE(take.end == takeEnd && takeEnd < trace.size(),
            "follow announces its level once its take is over, and nothing else comes between");
    // First, each fan this take found it cannot control, then the level.
    Walk after(*this, trace, takeEnd);
    for (const int fan : foundUncontrollable) {
        after.line(leftToSystemLine(fan, *leftToSystem_[static_cast<std::size_t>(fan)]));
    }
    const std::size_t levelLine = after.at();
    REQUIRE(levelLine < trace.size() && trace[levelLine].kind == sim::TraceEvent::Kind::output &&
                isAnnouncement(trace[levelLine].line, reading, result.level),
            "the take's level line names " + reading.key + " and the level " +
                std::to_string(result.level) + ": " + after.describe(after.peek()));
    for (Held& fan : result.fans) {
        fan.notHeldUs = trace[levelLine].tUs;
    }
    walk = Walk(*this, trace, levelLine + 1);
    return result;
}

// Records that `held` was taken back at `nowUs`, forgetting the take-backs more than ten minutes
// before it; whether that makes one too many within the window.
bool FollowJudge::takenBackOnceTooOften(Held& held, std::uint64_t nowUs) {
    while (!held.takenBackUs.empty() && nowUs - held.takenBackUs.front() > takeBackWindowUs) {
        held.takenBackUs.pop_front();
    }
    held.takenBackUs.push_back(nowUs);
    return held.takenBackUs.size() > mostTakeBacks;
}

// follow, from the first request to the end: the fan count, read once (a count of 0 ends the run
// there, with its line, and so does, with --fan, a count that cannot be read or lacks a chosen
// fan); the search for the sensors; the fans taken at the first level exactly as set-percent takes
// them (checkTakeAll), or with --auto-below and a first reading below it, left to the system; then
// interval after interval a pause of the interval, one read of each sensor in use (one above 150 °C
// counted as 150 °C, said once). While the system has the fans, nothing more, until a reading
// reaches --auto-below and every fan is taken again. While they follow the curve: a reading below
// --auto-below by the hysteresis gives them back to the system (checkGiveBackToSystem) and nothing
// more; else a new level and its line when it moves, fan by fan the mode of a held fan read (its
// key information asked once) and a fan let go taken back, and a fan not held tried again, and a
// target written only for a held fan whose target moved. Until a signal, three failed readings, a
// fan's try that fails 60 s or more after the fan was first found not held, or the sixth take-back
// of a fan within ten minutes. Finally every fan given back, by the count and the keys the run
// found, with the status and the closing line of the way it ended, and the final state.
void FollowJudge::checkFollow(sim::Simulator& simulator, std::optional<std::size_t> signal) {
    const std::vector<sim::TraceEvent>& trace = simulator.trace();
    const FollowCase& settings = *case_.follow;
    const std::vector<oracle::CurvePoint> curve = followCurve();
    const double hysteresis = settings.hysteresisTenths / 10.0;
    if (settings.targetTenths) {
        targetLaw_ = oracle::TargetLaw{*settings.targetTenths / 10.0, settings.intervalUs() / 1e6};
    }
    Walk walk(*this, trace, 0);
    // The fan count first, read once, before the sensors: a Mac without fans, or with --fan a
    // count that cannot be read or lacks a chosen fan, ends the run there. Every take goes by the
    // count read here; when it could not be read, each take reads it again.
    const CountRead counted = checkCountRead(walk);
    const std::optional<int> count = counted.count;
    if (const std::optional<std::string> refusal = countRefusal(false);
        refusal && !counted.stopped) {
        checkEndAtCount(walk, *refusal);
        return;
    }
    std::optional<Reading> hottest;
    // A stop signal between the count's tries ends the run before its sensors are looked for.
    const std::vector<Sensor> sensors =
        counted.stopped ? std::vector<Sensor>{} : checkSensorSearch(walk, hottest);
    if (!hottest && !counted.stopped) {
        for (const sim::TraceEvent* event = walk.peek(); event != nullptr; event = walk.peek()) {
            REQUIRE(event->kind == sim::TraceEvent::Kind::output,
                    "without a sensor follow asks nothing more, and writes nothing: " +
                        walk.describe(event));
            walk.skip();
        }
        REQUIRE(status_ == statusFailed, "follow without a sensor fails");
        checkClosingLines(trace, {noSensorLine(settings.sensor)});
        return;
    }
    if (hottest) {
        checkSensorsLine(walk, sensors, *hottest);
    }

    FollowEnd end = FollowEnd::stopped;
    std::size_t handBack = trace.size();
    int endFan = -1;
    std::vector<Held> fans;
    bool everTaken = false; // the fan count is known from a take
    bool onCurve = false;   // the run holds the fans, or tries to
    double level = 0;
    std::uint64_t takenAtUs = 0; // when the last take of every fan was over
    std::string shown;           // the level as its last line showed it
    // The count, read at the start or by a take, and the keys of the last take, of the fans taken
    // back since, and of the takes left unfinished: what the run's hand-backs go by.
    const auto runTaken = [&] {
        Taken taken;
        taken.run = true;
        if ((count || everTaken) && fanCount() > 0) {
            taken.count = fanCount();
        }
        for (int fan = 0; fan < namedFans; ++fan) {
            taken.fans[static_cast<std::size_t>(fan)] =
                followUnfinished_[static_cast<std::size_t>(fan)];
        }
        for (const Held& held : fans) {
            if (held.taken && held.fan < namedFans) {
                taken.fans[static_cast<std::size_t>(held.fan)] =
                    Taken::Fan{held.modeKey, held.targetKey};
            }
        }
        for (int fan = 0; fan < namedFans; ++fan) {
            taken.leftToSystem[static_cast<std::size_t>(fan)] =
                leftToSystem_[static_cast<std::size_t>(fan)].has_value();
        }
        return taken;
    };
    // Takes every fan for `reading`; false when that ended the run.
    const auto takeAll = [&](const Reading& reading) {
        FollowTake take = checkTakeAll(walk, reading, signal, count.has_value());
        everTaken = true;
        fans = std::move(take.fans);
        if (take.end) {
            end = *take.end;
            handBack = take.handBack;
            return false;
        }
        level = take.level;
        shown = oracle::tenths(level);
        onCurve = true;
        takenAtUs = walk.timeUs();
        return true;
    };
    bool going = true;
    if (counted.stopped) {
        handBack = *signal + 1;
        going = false;
    } else if (belowAutomatic(*hottest, 0)) {
        walk.line(systemLine(*hottest));
    } else {
        going = takeAll(*hottest);
    }
    int failedReadings = 0;
    while (going) {
        const sim::TraceEvent* pause = walk.peek();
        REQUIRE(pause != nullptr && pause->kind == sim::TraceEvent::Kind::pause &&
                    pause->pauseUs == settings.intervalUs(),
                "each interval begins with a pause of " + std::to_string(settings.intervalUs()) +
                    " us, not " + walk.describe(pause));
        walk.skip();
        if (signal && walk.at() == *signal) {
            handBack = *signal + 1;
            break;
        }
        std::optional<Reading> reading;
        for (const Sensor& sensor : sensors) {
            const Request read = walk.exchange("the read of the sensor " + sensor.key);
            REQUIRE(read.command == commandRead && read.key == sensor.key &&
                        read.dataSize == sensor.size,
                    "each interval reads the sensors in use in order, without asking about "
                    "them: " +
                        sensor.key + " next, not command " + std::to_string(read.command) + " on " +
                        read.key);
            const std::optional<double> celsius = countedReading(walk, read, sensor);
            if (celsius && (!reading || *celsius > reading->celsius)) {
                reading = Reading{sensor.key, *celsius};
            }
        }
        if (reading) {
            failedReadings = 0;
        } else if (++failedReadings >= lostAfterFailedReadings) {
            end = FollowEnd::lostSensor;
            handBack = walk.at();
            break;
        }
        if (!onCurve) {
            // The system has the fans: an interval reads the sensors and nothing else, until a
            // reading reaches --auto-below.
            if (reading && !belowAutomatic(*reading, 0)) {
                going = takeAll(*reading);
            }
            continue;
        }
        if (reading && belowAutomatic(*reading, hysteresis) &&
            walk.timeUs() - takenAtUs >= onCurveAtLeastUs) {
            bool complete = false;
            if (checkGiveBackToSystem(walk, *reading, fans, runTaken(), signal, complete)) {
                handBack = walk.at();
                break;
            }
            onCurve = !complete;
            continue;
        }
        if (reading) {
            level = targetLaw_ ? targetLaw_->nextLevel(level, reading->celsius)
                               : oracle::nextLevel(curve, level, reading->celsius, hysteresis);
            if (oracle::tenths(level) != shown) {
                const sim::TraceEvent* line = walk.peek();
                REQUIRE(line != nullptr && line->kind == sim::TraceEvent::Kind::output &&
                            isAnnouncement(line->line, *reading, level),
                        "the level as shown moves from " + shown + " to " + oracle::tenths(level) +
                            " at " + reading->key + ", and its line comes next, not " +
                            walk.describe(line));
                walk.skip();
                shown = oracle::tenths(level);
            }
        }
        for (Held& fan : fans) {
            const std::string f = "fan " + std::to_string(fan.fan);
            if (fan.leftToSystem) {
                continue;
            }
            if (fan.held) {
                if (!fan.modeSize) {
                    const Request info = walk.exchange("the key information of " + fan.modeKey);
                    REQUIRE(info.command == commandKeyInfo && info.key == fan.modeKey,
                            f + "'s mode " + fan.modeKey +
                                " is asked about before it is first read, not command " +
                                std::to_string(info.command) + " on " + info.key);
                    if (info.accepted) {
                        fan.modeSize = info.repliedSize;
                    }
                }
                bool manual = false;
                if (fan.modeSize && *fan.modeSize > 0) {
                    const Request read = walk.exchange("the read of " + fan.modeKey);
                    REQUIRE(read.command == commandRead && read.key == fan.modeKey &&
                                read.dataSize == *fan.modeSize,
                            f + "'s mode " + fan.modeKey +
                                " is read with the size it reported, not command " +
                                std::to_string(read.command) + " on " + read.key);
                    const bool whole = read.accepted && *fan.modeSize <= valueBytes;
                    manual = fan.forced ? whole && *fan.modeSize >= 2 &&
                                              oracle::isForced(read.repliedMask, fan.fan)
                                        : whole && read.replied == manualMode;
                }
                if (manual) {
                    continue;
                }
                // Let go: not held from this check on, and taken back at once.
                fan.held = false;
                fan.notHeldUs = walk.timeUs();
            }
            const TryEnd tried = fan.taken ? checkTakeBack(walk, fan, level)
                                           : checkFirstTake(walk, fan, level, signal);
            if (tried == TryEnd::stopped) {
                handBack = walk.at();
                going = false;
                break;
            }
            if (tried == TryEnd::taken) {
                fan.held = true;
                // Its line said so: the time of that line is the take-back's.
                if (takenBackOnceTooOften(fan, walk.timeUs())) {
                    end = FollowEnd::reclaimed;
                    endFan = fan.fan;
                    handBack = walk.at();
                    going = false;
                    break;
                }
                continue;
            }
            const std::uint64_t now = walk.timeUs();
            if (!fan.leftToSystem && now - fan.notHeldUs >= lostFanAfterUs) {
                end = FollowEnd::lostFan;
                endFan = fan.fan;
                handBack = walk.at();
                going = false;
                break;
            }
        }
        for (Held& fan : fans) {
            if (!going || !fan.held) {
                continue;
            }
            const std::int64_t target =
                oracle::target(fan.range.minimum, fan.range.maximum, oracle::fraction(level));
            if (target == fan.target) {
                continue;
            }
            if (fan.targetSize > 0) {
                const Request write = walk.exchange("the write of " + fan.targetKey);
                REQUIRE(write.command == commandWrite && write.key == fan.targetKey,
                        "fan " + std::to_string(fan.fan) +
                            "'s target moved: its known target key " + fan.targetKey +
                            " is written next, not command " + std::to_string(write.command) +
                            " on " + write.key);
                Fan moved = fan.range;
                moved.target = target;
                checkTargetValue(write, moved);
                if (write.accepted) {
                    fan.target = target;
                    continue;
                }
            }
            walk.line(targetFailedLine(fan.targetKey, target));
        }
    }
    recordHistory(trace, handBack);
    const HandBackOutcome outcome = checkHandBack(trace, handBack, runTaken());
    handBackBegin_ = handBack;
    checkHandBackFinalState(simulator, outcome);
    std::vector<std::string> closing;
    switch (end) {
    case FollowEnd::stopped:
        closing = {closingLine(followStoppedCause, outcome.complete)};
        break;
    case FollowEnd::noFan:
        closing = {closingLine(noFanCause, outcome.complete)};
        if (case_.ordinaryUser && writeTurnedDown(trace)) {
            closing.push_back(needsRootLine);
        }
        break;
    case FollowEnd::lostSensor:
        closing = {closingLine(lostSensorCause(settings.sensor), outcome.complete)};
        break;
    case FollowEnd::lostFan:
        closing = {closingLine(lostFanCause(endFan), outcome.complete)};
        break;
    case FollowEnd::reclaimed:
        closing = {closingLine(reclaimedCause(endFan), outcome.complete)};
        break;
    }
    REQUIRE(status_ == (end == FollowEnd::stopped && outcome.complete ? statusDone : statusFailed),
            "follow stopped by its signal exits with 0 once every fan is back, with 1 otherwise");
    checkClosingLines(trace, closing);
}

} // namespace aeridon::fuzz::judge
