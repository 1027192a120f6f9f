#include "fans/sensors.h"

#include "fans/display_value.h"

namespace aeridon {
namespace {

// Temperature keys begin with this letter, and are coded in one of these types.
constexpr char temperatureInitial = 'T';
constexpr std::string_view floatTemperature = "flt "; // Apple Silicon
constexpr std::string_view fixedTemperature = "sp78"; // Intel
constexpr std::string_view wideTemperature = "ioft";  // seen once, on an M5 Pro

TemperatureSensor sensorOf(std::string key, const SMC::KeyInfo& info) {
    const SensorGroup group = sensorGroup(key);
    const std::string_view label = sensorLabel(key);
    return {std::move(key), info, group, label};
}

} // namespace

SensorGroup sensorGroup(std::string_view key) {
    const std::optional<KnownSensor> known = knownSensor(key);
    return known ? known->group : SensorGroup::other;
}

std::string_view sensorLabel(std::string_view key) {
    const std::optional<KnownSensor> known = knownSensor(key);
    return known ? known->label : std::string_view();
}

bool isTemperatureType(std::string_view type) {
    return type == floatTemperature || type == fixedTemperature || type == wideTemperature;
}

bool isTemperatureKey(std::string_view key, std::string_view type) {
    const std::optional<KnownSensor> known = knownSensor(key);
    return isTemperatureType(type) && (!known || known->temperature);
}

std::optional<TemperatureSensor> findTemperatureSensor(SMC& smc, std::string_view key) {
    const std::optional<SMC::KeyInfo> info = smc.keyInfo(key);
    if (!info || !isTemperatureKey(key, info->dataType)) {
        return std::nullopt;
    }
    return sensorOf(std::string(key), *info);
}

std::vector<TemperatureSensor> listTemperatureSensors(KeyBook& book, KeyListing* listing) {
    std::vector<TemperatureSensor> sensors;
    const KeyListing walked = walkKeyList(book, [&](std::uint32_t, const std::string& key) {
        if (key.empty() || key[0] != temperatureInitial) {
            return;
        }
        const std::optional<SMC::KeyInfo>& info = book.info(key);
        if (info && isTemperatureKey(key, info->dataType)) {
            sensors.push_back(sensorOf(key, *info));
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

std::optional<double> countedCelsius(double celsius) {
    if (celsius < coldestRunningCelsius) {
        return std::nullopt;
    }
    return celsius > highestCelsius ? highestCelsius : celsius;
}

std::optional<double> readTemperature(SMC& smc, const TemperatureSensor& sensor) {
    const std::optional<double> celsius = readCelsius(smc, sensor);
    return celsius ? countedCelsius(*celsius) : std::nullopt;
}

} // namespace aeridon
