// The SMC's temperature sensors: which keys are temperatures, how they are grouped, and how a
// reading is taken. Shared by `status`, which shows them, and `follow`, which steers by them.
#pragma once

#include "fans/key_book.h"
#include "smc/smc.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon {

// Sensors grouped, approximately, by the key's name and type.
enum class SensorGroup { cpu, gpu, other };

// The group of a temperature key: "flt " keys beginning "Tp" or "Te" and "sp78" keys beginning
// "TC" are cpu; "flt " keys beginning "Tg" and "sp78" keys beginning "TG" are gpu.
SensorGroup sensorGroup(std::string_view key, std::string_view type);

// True for the types the SMC codes temperatures in: "flt " and "sp78".
bool isTemperatureType(std::string_view type);

// A temperature key with its key information, asked once for the whole run.
struct TemperatureSensor {
    std::string key;
    SMC::KeyInfo info;
    SensorGroup group = SensorGroup::other;
};

// Every key the SMC lists (walkKeyList) whose name begins with "T" and whose type is a
// temperature type, in the SMC's order. Asks about each such key once, through `book`, and reads
// none. Empty when the keys cannot be listed; `listing`, if given, receives how the walk went.
std::vector<TemperatureSensor> listTemperatureSensors(KeyBook& book, KeyListing* listing = nullptr);

// listTemperatureSensors with a book of its own.
std::vector<TemperatureSensor> listTemperatureSensors(SMC& smc);

// The key as a temperature sensor, asked about once; absent when the SMC does not know it or it
// is not of a temperature type.
std::optional<TemperatureSensor> findTemperatureSensor(SMC& smc, std::string_view key);

// The range a working sensor reads in, in °C. A disconnected one reads -127.
inline constexpr double lowestCelsius = -40;
inline constexpr double highestCelsius = 150;

// The sensor's value in °C as the SMC gives it, one read with its known key information. Absent
// when it cannot be read or decoded, or is not a finite number.
std::optional<double> readCelsius(SMC& smc, const TemperatureSensor& sensor);

// readCelsius, absent also outside lowestCelsius to highestCelsius: such a reading comes from a
// sensor that is not there or not working.
std::optional<double> readTemperature(SMC& smc, const TemperatureSensor& sensor);

} // namespace aeridon
