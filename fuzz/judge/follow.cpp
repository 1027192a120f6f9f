// follow's rules: its sensors searched, the fans taken, then interval by interval the readings,
// the level and its lines, the fans taken back, the targets moved, and how it ends.
#include "judge/judge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <span>

namespace aeridon::fuzz::judge {

// follow. Its closing lines, which the hand-back leaves to checkFollowLastLines.
bool Judge::isFollowClosingLine(std::string_view line) {
    return line == followStoppedLine || line == noFanLine || line.starts_with(lostFanPrefix) ||
           line.starts_with("aeridon: lost the temperature sensor ") ||
           (line.starts_with("aeridon: no ") && line.ends_with(" temperature sensor"));
}

// The curve as the tool reads its arguments: tenths, divided as strtod rounds them.
std::vector<oracle::CurvePoint> Judge::followCurve() const {
    std::vector<oracle::CurvePoint> curve;
    for (const FollowCase::Point& point : case_.follow->points) {
        curve.push_back({point.celsiusTenths / 10.0, point.percentTenths / 10.0});
    }
    return curve;
}

// The degrees a read of `sensor` gave: answered, of a size a reply holds, and a temperature.
std::optional<double> Judge::temperature(const Request& read, const Sensor& sensor) const {
    if (!read.accepted || sensor.size > valueBytes) {
        return std::nullopt;
    }
    return oracle::decodeTemperature(std::span(read.reply).first(sensor.size), sensor.type);
}

// "follow: <key> <degrees> °C, fans at <percent> %", the numbers to a tenth, the percentage
// exactly as oracle::tenths shows the level.
bool Judge::isAnnouncement(std::string_view line, const Reading& reading, double level) const {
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
    const auto near = [](std::string_view text, double value) {
        const std::string number(text);
        char* end = nullptr;
        const double shown = std::strtod(number.c_str(), &end);
        const bool digits =
            !number.empty() && number.find_first_not_of("-.0123456789") == std::string::npos;
        return digits && end == number.c_str() + number.size() &&
               std::abs(shown - value) <= 0.05 + 1e-9;
    };
    return near(line.substr(0, split), reading.celsius) &&
           line.substr(split + middle.size()) == oracle::tenths(level);
}

// "SMC: manual fan <n> via FS! ok (attempt <a>)" or "SMC: failed to enter manual mode via FS!".
bool Judge::isForceEntryLine(std::string_view line, int fan) const {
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

class Judge::Walk {
  public:
    Walk(const Judge& judge, const std::vector<sim::TraceEvent>& trace, std::size_t at)
        : judge_(&judge), trace_(&trace), at_(at) {}

    // The next event the judge follows, or null at the end of the trace.
    const sim::TraceEvent* peek() {
        while (at_ < trace_->size() && !followed((*trace_)[at_])) {
            ++at_;
        }
        return at_ < trace_->size() ? &(*trace_)[at_] : nullptr;
    }
    std::size_t at() {
        peek();
        return at_;
    }
    void skip() { ++at_; }
    // The next exchange, which must come now: nothing printed, no pause before it.
    Request exchange(const std::string& what) {
        const sim::TraceEvent* event = peek();
        if (event == nullptr || event->kind != sim::TraceEvent::Kind::structCall) {
            judge_->fail(what + " comes next, not " + describe(event));
        }
        ++at_;
        return judge_->parse(*event);
    }
    // The next line, which must come now and read `line`.
    void line(const std::string& line) {
        const sim::TraceEvent* event = peek();
        if (event == nullptr || event->kind != sim::TraceEvent::Kind::output ||
            event->line != line) {
            judge_->fail("the line " + line + " comes next, not " + describe(event));
        }
        ++at_;
    }
    std::string describe(const sim::TraceEvent* event) const {
        if (event == nullptr) {
            return "the end of the run";
        }
        switch (event->kind) {
        case sim::TraceEvent::Kind::structCall: {
            const Request request = judge_->parse(*event);
            return "command " + std::to_string(request.command) + " on " + request.key;
        }
        case sim::TraceEvent::Kind::pause:
            return "a pause of " + std::to_string(event->pauseUs) + " us";
        case sim::TraceEvent::Kind::output:
            return "the line " + event->line;
        case sim::TraceEvent::Kind::signal:
            return "the signal";
        default:
            return "another event";
        }
    }

  private:
    static bool followed(const sim::TraceEvent& event) {
        return event.kind == sim::TraceEvent::Kind::structCall ||
               event.kind == sim::TraceEvent::Kind::pause ||
               event.kind == sim::TraceEvent::Kind::output ||
               event.kind == sim::TraceEvent::Kind::signal;
    }

    const Judge* judge_;
    const std::vector<sim::TraceEvent>* trace_;
    std::size_t at_;
};

// The search for follow's sensors, judged request by request. A key given by name: its key
// information, then, for a temperature type, one read. A group: "#KEY" read as readKey reads
// it, then each index below its count in order, the key information of each listed key whose
// name begins with "T", and after the listing one read of each temperature key of the group, in
// the order listed. A sensor counts when that read gives a temperature; the hottest reading,
// the first of equals, is where follow starts. The sensors that count, in order.
std::vector<Judge::Sensor> Judge::checkSensorSearch(Walk& walk,
                                                    std::optional<Reading>& hottest) const {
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
        const std::optional<double> celsius = temperature(read, sensor);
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
        if (!info.accepted || !oracle::isTemperatureType(info.repliedType)) {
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
        const oracle::SensorGroup group = oracle::sensorGroup(sensor.key, sensor.type);
        if (choice == "hottest" || (choice == "cpu" && group == oracle::SensorGroup::cpu) ||
            (choice == "gpu" && group == oracle::SensorGroup::gpu)) {
            readSensor(sensor);
        }
    }
    return inUse;
}

// A fan that follow found out of manual mode, taken back: as set-percent takes it (the unlock,
// the mode key's attempts and pauses, or the force bits), never written with 0, then its known
// target key written once, with the target of the current level, only after its manual mode was
// read back in this take-back; then the line that says so. Judged by its bounds and by what it
// may ask and write, not step by step. Absent when the fan was taken back; otherwise how follow
// ended, with `handBack` where the hand-back begins.
std::optional<Judge::FollowEnd> Judge::checkTakeBack(Walk& walk, Held& held, double level,
                                                     std::size_t& handBack) {
    const std::string f = "fan " + std::to_string(held.fan);
    const std::size_t exchangeBound = held.forced ? forcedExchangesPerFan
                                      : unlock_   ? unlockExchangesPerFan
                                                  : directExchangesPerFan;
    const std::uint64_t pauseBound = held.forced ? forcedPausePerFanUs
                                     : unlock_   ? unlockPausePerFanUs
                                                 : directPausePerFanUs;
    std::size_t exchanges = 0;
    std::uint64_t paused = 0;
    std::map<std::string, bool> acceptedManual; // mode keys that took a 1 in this take-back
    bool forceSet = false;                      // a write with the fan's bit set was taken
    std::optional<std::uint16_t> maskSeen;      // the force bits as last read
    std::optional<std::string> confirmedBy;
    bool targetWritten = false;
    bool targetTaken = false;
    bool refusalLine = false;
    Fan plan = held.range;
    plan.target = oracle::target(plan.minimum, plan.maximum, oracle::fraction(level));
    for (;;) {
        const sim::TraceEvent* event = walk.peek();
        REQUIRE(event != nullptr, f + " is taken back, or follow ends and gives the fans back");
        const std::size_t at = walk.at();
        walk.skip();
        if (event->kind == sim::TraceEvent::Kind::signal) {
            handBack = at + 1;
            return FollowEnd::stopped;
        }
        if (event->kind == sim::TraceEvent::Kind::pause) {
            const bool poll = event->pauseUs == pollPauseUs && unlock_ && !held.forced;
            REQUIRE(!targetWritten && (event->pauseUs == retryPauseUs || poll),
                    f +
                        " pauses 100 ms between attempts (200 ms between polls under the "
                        "unlock) while it is taken back, not " +
                        std::to_string(event->pauseUs) + " us");
            paused += event->pauseUs;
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
                return std::nullopt;
            }
            if (targetWritten) {
                REQUIRE(!targetTaken && !refusalLine &&
                            event->line == targetFailedLine(held.targetKey, plan.target),
                        "after " + f +
                            "'s target in its take-back only the refusal's line: " + event->line);
                refusalLine = true;
                continue;
            }
            REQUIRE(held.forced ? isForceEntryLine(event->line, held.fan)
                                : isEntryLine(event->line, held.fan),
                    "a line that " + f + "'s take-back does not call for: " + event->line);
            continue;
        }
        if (event->kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(*event);
        if (request.key == "FNum" && request.command == commandKeyInfo) {
            REQUIRE(!targetTaken, f + ", whose target the SMC took, is announced as taken back");
            REQUIRE(!targetWritten || refusalLine, "the refusal of " + f + "'s target is reported");
            handBack = at;
            return FollowEnd::lostFan;
        }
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
            REQUIRE(
                unlock_ && !held.forced &&
                    (request.command == commandKeyInfo ||
                     (request.command == commandWrite && request.value == modeValue(manualMode))),
                f + " asks about Ftst and writes 1 into it only under the unlock");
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

// follow, from the first request to the end: the search for the sensors; the fans taken at the
// first level exactly as set-percent takes them; then interval after interval a pause of the
// interval, one read of each sensor in use, a new level and its line when it moves, each fan's
// mode read (its key information asked once) and a fan out of manual mode taken back, and a
// target written only for a fan whose target moved; and finally every fan given back as auto
// gives them back, with the status and the last line of the way it ended.
void Judge::checkFollow(const std::vector<sim::TraceEvent>& trace,
                        std::optional<std::size_t> signal) {
    const FollowCase& settings = *case_.follow;
    const std::vector<oracle::CurvePoint> curve = followCurve();
    const double hysteresis = settings.hysteresisTenths / 10.0;
    Walk walk(*this, trace, 0);
    std::optional<Reading> hottest;
    const std::vector<Sensor> sensors = checkSensorSearch(walk, hottest);
    if (!hottest) {
        for (const sim::TraceEvent* event = walk.peek(); event != nullptr; event = walk.peek()) {
            REQUIRE(event->kind == sim::TraceEvent::Kind::output,
                    "without a sensor follow asks nothing more, and writes nothing: " +
                        walk.describe(event));
            walk.skip();
        }
        REQUIRE(status_ == statusFailed, "follow without a sensor fails");
        checkFollowLastLines(trace, {noSensorLine(settings.sensor)});
        return;
    }
    double level = oracle::curvePercent(curve, hottest->celsius);
    takePercent_ = level;

    // The fans are taken until the first level's line, the signal, or the hand-back after no
    // fan could be taken, whose fan count is the second that follow reads.
    const std::size_t takeBegin = walk.at();
    std::size_t takeEnd = trace.size();
    int fanCounts = 0;
    for (std::size_t i = takeBegin; i < trace.size() && takeEnd == trace.size(); ++i) {
        const sim::TraceEvent& event = trace[i];
        const bool countAsked = event.kind == sim::TraceEvent::Kind::structCall &&
                                parse(event).key == "FNum" &&
                                parse(event).command == commandKeyInfo && ++fanCounts == 2;
        const bool announced = event.kind == sim::TraceEvent::Kind::output &&
                               event.line.starts_with(announcementPrefix);
        if (i == signal || countAsked || announced) {
            takeEnd = i;
        }
    }
    const bool stoppedWhileTaking = signal && takeEnd == *signal;
    const std::array<Turn, namedFans> turns =
        checkSetPercent(trace, takeBegin, takeEnd, stoppedWhileTaking);
    std::vector<Held> held;
    for (int fan = 0; fan < namedFans; ++fan) {
        const Turn& turn = turns[static_cast<std::size_t>(fan)];
        if (turn.targetAccepted) {
            Held fanHeld;
            fanHeld.fan = fan;
            fanHeld.forced = turn.forcedFan;
            fanHeld.modeKey = turn.tookManual;
            fanHeld.targetKey = turn.targetKey;
            fanHeld.targetSize = key(turn.targetKey)->size;
            fanHeld.range = plan(fan);
            fanHeld.target = fanHeld.range.target;
            held.push_back(std::move(fanHeld));
        }
    }

    FollowEnd end = FollowEnd::stopped;
    std::size_t handBack = trace.size();
    int lostFan = -1;
    if (stoppedWhileTaking) {
        handBack = *signal + 1;
    } else if (takeEnd == trace.size() || trace[takeEnd].kind != sim::TraceEvent::Kind::output) {
        REQUIRE(takeEnd < trace.size(), "follow ends by giving the fans back");
        REQUIRE(held.empty(), "follow goes on once a fan was taken");
        end = FollowEnd::noFan;
        handBack = takeEnd;
    } else {
        REQUIRE(!held.empty(), "follow announces its level only once a fan was taken");
        REQUIRE(isAnnouncement(trace[takeEnd].line, *hottest, level),
                "the first line of follow names " + hottest->key + " and the level " +
                    std::to_string(level) + ": " + trace[takeEnd].line);
        walk = Walk(*this, trace, takeEnd + 1);
        // The level's line comes whenever the level as shown changes.
        std::string shown = oracle::tenths(level);
        int failedReadings = 0;
        for (bool going = true; going;) {
            const sim::TraceEvent* pause = walk.peek();
            REQUIRE(pause != nullptr && pause->kind == sim::TraceEvent::Kind::pause &&
                        pause->pauseUs == settings.intervalUs(),
                    "each interval begins with a pause of " +
                        std::to_string(settings.intervalUs()) + " us, not " + walk.describe(pause));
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
                            sensor.key + " next, not command " + std::to_string(read.command) +
                            " on " + read.key);
                const std::optional<double> celsius = temperature(read, sensor);
                if (celsius && (!reading || *celsius > reading->celsius)) {
                    reading = Reading{sensor.key, *celsius};
                }
            }
            if (reading) {
                failedReadings = 0;
                level = oracle::nextLevel(curve, level, reading->celsius, hysteresis);
                if (oracle::tenths(level) != shown) {
                    const sim::TraceEvent* line = walk.peek();
                    REQUIRE(line != nullptr && line->kind == sim::TraceEvent::Kind::output &&
                                isAnnouncement(line->line, *reading, level),
                            "the level as shown moves from " + shown + " to " +
                                oracle::tenths(level) + " at " + reading->key +
                                ", and its line comes next, not " + walk.describe(line));
                    walk.skip();
                    shown = oracle::tenths(level);
                }
            } else if (++failedReadings >= lostAfterFailedReadings) {
                end = FollowEnd::lostSensor;
                handBack = walk.at();
                break;
            }
            for (Held& fan : held) {
                const std::string f = "fan " + std::to_string(fan.fan);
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
                if (const auto ended = checkTakeBack(walk, fan, level, handBack)) {
                    end = *ended;
                    lostFan = fan.fan;
                    going = false;
                    break;
                }
            }
            for (Held& fan : held) {
                const std::int64_t target =
                    oracle::target(fan.range.minimum, fan.range.maximum, oracle::fraction(level));
                if (!going || target == fan.target) {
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
    }
    checkHandBack(trace, handBack);
    std::vector<std::string> closing;
    switch (end) {
    case FollowEnd::stopped:
        closing = {followStoppedLine};
        break;
    case FollowEnd::noFan:
        closing = {noFanLine};
        if (case_.ordinaryUser) {
            closing.push_back(needsRootLine);
        }
        break;
    case FollowEnd::lostSensor:
        closing = {lostSensorLine(settings.sensor)};
        break;
    case FollowEnd::lostFan:
        closing = {lostFanLine(lostFan)};
        break;
    }
    REQUIRE(status_ == (end == FollowEnd::stopped ? statusDone : statusFailed),
            "follow stopped by its signal exits with 0, ended any other way with 1");
    checkFollowLastLines(trace, closing);
}

// The lines that close a follow run: exactly `closing`, last, after the last request; no other
// closing line of follow, nor set-percent's, anywhere.
void Judge::checkFollowLastLines(const std::vector<sim::TraceEvent>& trace,
                                 const std::vector<std::string>& closing) const {
    std::vector<std::size_t> lines;
    std::size_t lastRequest = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].kind == sim::TraceEvent::Kind::output) {
            lines.push_back(i);
            const std::string& line = trace[i].line;
            REQUIRE(line != interruptedLine, "follow never says it was interrupted: " + line);
            if (isFollowClosingLine(line) || line == needsRootLine) {
                REQUIRE(std::count(closing.begin(), closing.end(), line) == 1,
                        "a closing line that this run does not call for: " + line);
            }
        } else if (trace[i].kind == sim::TraceEvent::Kind::structCall ||
                   trace[i].kind == sim::TraceEvent::Kind::pause) {
            lastRequest = i;
        }
    }
    REQUIRE(lines.size() >= closing.size(), "follow ends with the lines " + closing.front());
    const std::size_t first = lines.size() - closing.size();
    for (std::size_t i = 0; i < closing.size(); ++i) {
        const std::size_t at = lines[first + i];
        REQUIRE(trace[at].line == closing[i] && at > lastRequest,
                "the last lines, after the last request: " + closing[i] + ", not " +
                    trace[at].line);
    }
    for (std::size_t i = 0; i < first; ++i) {
        const std::string& line = trace[lines[i]].line;
        REQUIRE(!isFollowClosingLine(line) && line != needsRootLine,
                "a closing line before the end: " + line);
    }
}

} // namespace aeridon::fuzz::judge
