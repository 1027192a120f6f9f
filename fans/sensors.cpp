/*
 * Picks temperature keys out of what the SMC offers and turns their values into degrees. A walk of
 * the key list, or a lookup of one named key, yields a TemperatureSensor that carries the key's
 * information. The read functions pass that information back with the key, so a sensor has to be
 * found before it can be read.
 */
#include "fans/sensors.h"

#include "fans/display_value.h"

namespace aeridon {
namespace {

// Temperature keys begin with this letter, and are coded in one of these types.
constexpr char temperatureInitial = 'T';
constexpr std::string_view floatTemperature = "flt ";
constexpr std::string_view fixedTemperature = "sp78";

} // namespace

// The type decides which prefixes count, and case matters: "Tp" is cpu as "flt " but other as
// "sp78", where only "TC" is cpu.
SensorGroup sensorGroup(std::string_view key, std::string_view type) {
    if (type == floatTemperature) {
        if (key.starts_with("Tp") || key.starts_with("Te")) {
            return SensorGroup::cpu;
        }
        return key.starts_with("Tg") ? SensorGroup::gpu : SensorGroup::other;
    }
    if (type == fixedTemperature) {
        if (key.starts_with("TC")) {
            return SensorGroup::cpu;
        }
        return key.starts_with("TG") ? SensorGroup::gpu : SensorGroup::other;
    }
    return SensorGroup::other;
}

bool isTemperatureType(std::string_view type) {
    return type == floatTemperature || type == fixedTemperature;
}

// Only the type is checked here, not the initial "T" that the listing demands.
std::optional<TemperatureSensor> findTemperatureSensor(SMC& smc, std::string_view key) {
    const std::optional<SMC::KeyInfo> info = smc.keyInfo(key);
    if (!info || !isTemperatureType(info->dataType)) {
        return std::nullopt;
    }
    return TemperatureSensor{std::string(key), *info, sensorGroup(key, info->dataType)};
}

std::vector<TemperatureSensor> listTemperatureSensors(KeyBook& book, KeyListing* listing) {
    std::vector<TemperatureSensor> sensors;
    const KeyListing walked = walkKeyList(book, [&](std::uint32_t, const std::string& key) {
        // The name is tested first, so that keys with another initial cost no information request.
        if (key.empty() || key[0] != temperatureInitial) {
            return;
        }
        const std::optional<SMC::KeyInfo>& info = book.info(key);
        if (info && isTemperatureType(info->dataType)) {
            sensors.push_back({key, *info, sensorGroup(key, info->dataType)});
        }
    });
    if (listing != nullptr) {
        *listing = walked;
    }
    return sensors;
}

std::vector<TemperatureSensor> listTemperatureSensors(SMC& smc) {
    KeyBook book(smc);
    return listTemperatureSensors(book);
}

std::optional<double> readCelsius(SMC& smc, const TemperatureSensor& sensor) {
    const std::optional<ByteBuffer> value = smc.readKey(sensor.key, sensor.info);
    return value ? decodeDisplayValue(value->bytes(), sensor.info.dataType) : std::nullopt;
}

std::optional<double> readTemperature(SMC& smc, const TemperatureSensor& sensor) {
    const std::optional<double> celsius = readCelsius(smc, sensor);
    // Both bounds are themselves accepted: -40 and 150 pass, while -127 is dropped.
    if (!celsius || *celsius < lowestCelsius || *celsius > highestCelsius) {
        return std::nullopt;
    }
    return celsius;
}

} // namespace aeridon
