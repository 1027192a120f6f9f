// The SMC's temperature sensors: which keys are temperatures, how they are grouped, and how a
// reading is taken. Shared by `status`, which shows them, and `follow`, which steers by them.
#pragma once

#include "fans/key_book.h"
#include "fans/sensor_catalogue.h"
#include "smc/smc.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon {

// The group of a temperature key: the catalogue's (knownSensor), other for a key it does not
// know.
SensorGroup sensorGroup(std::string_view key);

// The catalogue's label of the key; empty for a key it does not know.
std::string_view sensorLabel(std::string_view key);

// True for the types the SMC codes temperatures in: "flt ", "sp78" and "ioft".
bool isTemperatureType(std::string_view type);

// True for a key of a temperature type that the catalogue does not know as something else.
bool isTemperatureKey(std::string_view key, std::string_view type);

// A temperature key with its key information, asked once for the whole run.
struct TemperatureSensor {
    std::string key;
    SMC::KeyInfo info;
    SensorGroup group = SensorGroup::other;
    std::string_view label; // empty: the catalogue does not know the key
};

// Every key the SMC lists (walkKeyList) whose name begins with "T" and that isTemperatureKey, in
// the SMC's order. Asks about each such key once, through `book`, and reads
// none. Empty when the keys cannot be listed; `listing`, if given, receives how the walk went.
std::vector<TemperatureSensor> listTemperatureSensors(KeyBook& book, KeyListing* listing = nullptr);

// listTemperatureSensors with a book of its own.
std::vector<TemperatureSensor> listTemperatureSensors(SMC& smc);

// The key as a temperature sensor, asked about once; absent when the SMC does not know it or it
// is no temperature key (isTemperatureKey).
std::optional<TemperatureSensor> findTemperatureSensor(SMC& smc, std::string_view key);

// Apple's Macs run in air from 10 °C up, and nothing inside a running Mac is colder than the air
// around it; 5 °C leaves room for a sensor's error. Colder readings come from sensors that are
// not there: 0 from one not in use, -127 from a disconnected one, -34 or -7 from bytes no sensor
// in use gives.
inline constexpr double coldestRunningCelsius = 5;
// Hotter than any part of a Mac survives for long: a reading above it counts as this much, since
// the sensor that reads too hot is the one the fans are most needed for.
inline constexpr double highestCelsius = 150;

// A reading as it counts for a temperature: absent below coldestRunningCelsius; highestCelsius
// when it is above that; else the reading.
std::optional<double> countedCelsius(double celsius);

// The sensor's value in °C as the SMC gives it, one read with its known key information. Absent
// when it cannot be read or decoded, or is not a finite number.
std::optional<double> readCelsius(SMC& smc, const TemperatureSensor& sensor);

// readCelsius as it counts (countedCelsius).
std::optional<double> readTemperature(SMC& smc, const TemperatureSensor& sensor);

} // namespace aeridon
