/*
 * Builds a snapshot of the fans and temperatures by asking everything through one KeyBook. The
 * unlock, the fan count and the force bits come first, then each selected fan, then the sensors
 * and the hottest of the CPU and GPU groups. A single status uses a book once; StatusWatch keeps
 * its book and its sensor list between readings and drops only the values, so later readings skip
 * the walk of the key list.
 */
#include "fans/status.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"

#include <algorithm>
#include <utility>

namespace aeridon {
namespace {

FanMode modeOf(std::uint8_t value) {
    // Any byte that is neither the automatic nor the manual value counts as system.
    return value == automaticMode ? FanMode::automatic
           : value == manualMode  ? FanMode::manual
                                  : FanMode::system;
}

FanStatus readFan(KeyBook& book, std::int64_t fan, const std::optional<std::uint16_t>& forceBits,
                  bool hasForceBits) {
    FanStatus status;
    status.index = fan;
    status.actualRPM = book.rpm(book.variant(fan, actualSpeedSuffixes));
    // The range as every command reads it.
    status.minimumRPM = book.minimumSpeed(book.variant(fan, minimumSpeedSuffixes));
    status.maximumRPM = book.speed(book.variant(fan, maximumSpeedSuffixes));
    status.targetKey = book.variant(fan, targetSpeedSuffixes);
    status.targetRPM = book.rpm(status.targetKey);
    status.modeKey = book.variant(fan, modeSuffixes);
    // A mode key that exists but cannot be read leaves its name in the status with no mode, and
    // the force bits are not consulted in its place.
    if (status.modeKey) {
        const auto mode = book.read(*status.modeKey);
        if (mode && !mode->empty()) {
            status.modeValue = (*mode)[0];
            status.mode = modeOf((*mode)[0]);
        }
    } else if (hasForceBits) {
        // The key is named even when the mask could not be read, so the status still tells where
        // the mode would come from.
        status.modeKey = std::string(forceBitsKey);
        if (forceBits) {
            // The bit is turned into the byte a mode key would hold, so that modeOf serves both
            // sources; system cannot result from a force bit.
            status.modeValue = isForced(*forceBits, fan) ? manualMode : automaticMode;
            status.mode = modeOf(*status.modeValue);
        }
    }
    return status;
}

// Reads each of `found`, once.
std::vector<SensorReading> readSensors(KeyBook& book, const std::vector<TemperatureSensor>& found) {
    std::vector<SensorReading> sensors;
    for (const TemperatureSensor& sensor : found) {
        // A sensor that reads 0 °C is left out here just like one that fails to answer, since
        // readTemperature gives neither a value.
        if (const std::optional<double> celsius = readTemperature(book.smc(), sensor)) {
            sensors.push_back(
                {sensor.key, sensor.info.dataType, *celsius, sensor.group, sensor.label});
        }
    }
    std::sort(sensors.begin(), sensors.end(),
              [](const SensorReading& a, const SensorReading& b) { return a.key < b.key; });
    return sensors;
}

std::optional<SensorReading> hottest(const std::vector<SensorReading>& sensors, SensorGroup group) {
    std::optional<SensorReading> found;
    for (const SensorReading& sensor : sensors) {
        // The strict comparison keeps the earlier of two equal readings: of 71, 74 and 74 the
        // second is returned, which after the sort is the one with the lower key.
        if (sensor.group == group && (!found || sensor.celsius > found->celsius)) {
            found = sensor;
        }
    }
    return found;
}

// Everything status shows but the sensors (the unlock, the fan count and each fan that `fans`
// includes), through `book`.
Status readFans(KeyBook& book, const std::string& model, FanWriteStrategy strategy,
                const FanSelection& fans) {
    Status status;
    status.model = model;
    status.strategy = strategy;
    // Under any other strategy the unlock key is not read, and unlockMissing stays false without
    // saying anything about the Mac.
    if (strategy == FanWriteStrategy::ftstUnlock) {
        const auto unlock = book.read(std::string(manualControlKey));
        if (unlock && !unlock->empty()) {
            status.unlockValue = (*unlock)[0];
        }
        // An absent unlockValue alone could also mean a failed read, so the SMC's answer that
        // there is no such key is recorded separately.
        status.unlockMissing = book.answeredNoSuchKey(std::string(manualControlKey));
    }
    const auto count = book.read(std::string(fanCountKey));
    if (count && !count->empty()) {
        status.fanCount = (*count)[0];
    }
    // Settled once before the loop, as one mask serves all the fans. Whether the key exists is
    // kept apart from its value, because readFan treats a missing key and an unreadable mask
    // differently.
    const bool hasForceBits = book.info(std::string(forceBitsKey)).has_value();
    std::optional<std::uint16_t> forceBits;
    if (hasForceBits) {
        const auto mask = book.read(std::string(forceBitsKey));
        forceBits = mask ? forceBitsOf(mask->bytes()) : std::nullopt;
    }
    // An unreadable count gives an empty list of fans, the same as a count of 0; only fanCount
    // tells them apart.
    for (std::int64_t fan = 0; status.fanCount && fan < *status.fanCount; ++fan) {
        if (fans.includes(fan)) {
            status.fans.push_back(readFan(book, fan, forceBits, hasForceBits));
        }
    }
    return status;
}

// Reads `found` into `status`, with the hottest of each group.
void addSensors(Status& status, KeyBook& book, const std::vector<TemperatureSensor>& found) {
    status.sensors = readSensors(book, found);
    status.hottestCpu = hottest(status.sensors, SensorGroup::cpu);
    status.hottestGpu = hottest(status.sensors, SensorGroup::gpu);
}

} // namespace

Status readStatus(SMC& smc, const std::string& model, FanWriteStrategy strategy,
                  const FanSelection& fans) {
    KeyBook book(smc);
    return readStatus(book, model, strategy, fans);
}

Status readStatus(KeyBook& book, const std::string& model, FanWriteStrategy strategy,
                  const FanSelection& fans) {
    Status status = readFans(book, model, strategy, fans);
    // The walk fills keyListing while this argument is evaluated, before any sensor is read.
    addSensors(status, book, listTemperatureSensors(book, &status.keyListing));
    return status;
}

StatusWatch::StatusWatch(SMC& smc, std::string model, FanWriteStrategy strategy, FanSelection fans)
    : book_(smc), model_(std::move(model)), strategy_(strategy), fans_(std::move(fans)) {}

Status StatusWatch::read() {
    // Without this the book would answer with the values of the reading before. The first call has
    // nothing to forget.
    if (walked_) {
        book_.forgetValues();
    }
    Status status = readFans(book_, model_, strategy_, fans_);
    if (!walked_) {
        // Set whatever the walk brings: a list that comes out empty stays empty for every later
        // reading.
        walked_ = true;
        sensors_ = listTemperatureSensors(book_, &listing_);
    }
    status.keyListing = listing_;
    // The whole list is read again each time, so a sensor that was too cold or unreadable in one
    // reading can appear in the next.
    addSensors(status, book_, sensors_);
    return status;
}

} // namespace aeridon
