/*
 * Decides which SMC keys count as temperature sensors and turns their values into degrees. Both
 * the lookup of one key and the walk of the whole key list end in sensorOf, which weighs the key's
 * type against the catalogue and keeps the key information in the result. A later reading passes
 * that information back to the SMC and decodes by its type. The raw value then goes through
 * countedCelsius, which drops what is too cold and caps what is too hot.
 */
#include "fans/sensors.h"

#include "fans/display_value.h"

namespace aeridon {
namespace {

// Temperature keys begin with this letter, and are coded in one of these types.
constexpr char temperatureInitial = 'T';
constexpr std::string_view floatTemperature = "flt "; // Apple Silicon
constexpr std::string_view fixedTemperature = "sp78"; // Intel
constexpr std::string_view wideTemperature = "ioft";  // seen once, on an M5 Pro

// Whether a key of `type` that the catalogue knows as `known` (absent: not at all) holds a
// temperature.
bool holdsTemperature(const std::optional<KnownSensor>& known, std::string_view type) {
    // The type alone is not enough, since fan speeds can be "flt " too. A key the catalogue lacks
    // passes on its type and lands in the group other.
    return isTemperatureType(type) && (!known || known->temperature);
}

// The key as a temperature sensor, with one look in the catalogue; absent when it holds none.
std::optional<TemperatureSensor> sensorOf(std::string_view key, const SMC::KeyInfo& info) {
    const std::optional<KnownSensor> known = knownSensor(key);
    if (!holdsTemperature(known, info.dataType)) {
        return std::nullopt;
    }
    return TemperatureSensor{std::string(key), info, known ? known->group : SensorGroup::other,
                             known ? known->label : std::string_view()};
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
    // Whole types are compared, the trailing space of "flt " included; isFloatType in the speed
    // codec goes by the first three letters instead.
    return type == floatTemperature || type == fixedTemperature || type == wideTemperature;
}

bool isTemperatureKey(std::string_view key, std::string_view type) {
    return holdsTemperature(knownSensor(key), type);
}

std::optional<TemperatureSensor> findTemperatureSensor(SMC& smc, std::string_view key) {
    const std::optional<SMC::KeyInfo> info = smc.keyInfo(key);
    // The name is not tested for a leading "T" here, unlike in the list walk, so a caller may name
    // a key that the walk would pass over.
    return info ? sensorOf(key, *info) : std::nullopt;
}

std::vector<TemperatureSensor> listTemperatureSensors(KeyBook& book, KeyListing* listing) {
    std::vector<TemperatureSensor> sensors;
    const KeyListing walked = walkKeyList(book, [&](std::uint32_t, const std::string& key) {
        // Tested before the book is asked, so that other keys cost no question about their
        // information.
        if (key.empty() || key[0] != temperatureInitial) {
            return;
        }
        const std::optional<SMC::KeyInfo>& info = book.info(key);
        if (std::optional<TemperatureSensor> sensor = info ? sensorOf(key, *info) : std::nullopt) {
            sensors.push_back(std::move(*sensor));
        }
    });
    // Handed over even when no sensor was found, so that a caller can look at how the walk went.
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
    // With the limits of 5 and 150, 4.9 is absent, 5 stays 5 and 180 becomes 150.
    if (celsius < coldestRunningCelsius) {
        return std::nullopt;
    }
    return celsius > highestCelsius ? highestCelsius : celsius;
}

std::optional<double> readTemperature(SMC& smc, const TemperatureSensor& sensor) {
    const std::optional<double> celsius = readCelsius(smc, sensor);
    // Absent for a failed read and for a reading that is too cold alike; readCelsius tells the two
    // apart.
    return celsius ? countedCelsius(*celsius) : std::nullopt;
}

} // namespace aeridon
