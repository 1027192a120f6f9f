// What `status` shows: the fans as the SMC holds them and the temperature sensors, read once each
// and never written.
#pragma once

#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "fans/key_book.h"
#include "fans/sensors.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {

// A fan's mode as its mode key (or force bit) reads.
enum class FanMode { automatic, manual, system };

struct FanStatus {
    std::int64_t index = 0;
    std::optional<FanMode> mode;           // absent when it cannot be read
    std::optional<std::uint8_t> modeValue; // byte 0 of the mode key, or the force bit
    std::optional<std::string> modeKey;    // "F<n>md", "F<n>Md" or "FS! "
    std::optional<std::string> targetKey;
    std::optional<std::int64_t> actualRPM;
    std::optional<std::int64_t> targetRPM;
    std::optional<std::int64_t> minimumRPM;
    std::optional<std::int64_t> maximumRPM;
};

// A sensor's reading as it counts for a temperature (countedCelsius).
struct SensorReading {
    std::string key;
    std::string type;
    double celsius = 0;
    SensorGroup group = SensorGroup::other;
    std::string_view label; // the catalogue's; empty when it does not know the key
};

// How status and doctor both say that the SMC has no "Ftst".
inline constexpr std::string_view noUnlockKeyText = "this Mac has no Ftst";

struct Status {
    std::string model;
    FanWriteStrategy strategy = FanWriteStrategy::direct;
    // Under the unlock: byte 0 of "Ftst", absent when it cannot be read.
    std::optional<std::uint8_t> unlockValue;
    // Under the unlock: the SMC answered that it has no "Ftst" (an M2 Ultra's has none).
    bool unlockMissing = false;
    std::optional<std::uint8_t> fanCount;
    std::vector<FanStatus> fans;
    // Every sensor that reads a temperature, sorted by key; the others are left out.
    std::vector<SensorReading> sensors;
    std::optional<SensorReading> hottestCpu;
    std::optional<SensorReading> hottestGpu;
    // How the key list was walked to find the sensors.
    KeyListing keyListing;
};

// Reads everything `status` shows: of the fans, those below the fan count that `fans` includes
// (every one, by default), and no key of any other. Walks the key list once, asks about each key
// at most once and reads each shown value once; writes nothing. A value that cannot be read stays
// absent.
Status readStatus(SMC& smc, const std::string& model, FanWriteStrategy strategy,
                  const FanSelection& fans = FanSelection());

// readStatus through `book`, which keeps every answer for a command that looks further.
Status readStatus(KeyBook& book, const std::string& model, FanWriteStrategy strategy,
                  const FanSelection& fans = FanSelection());

// The status read again and again, for a view that watches the Mac. The first reading is
// readStatus's, the key list walked once; every later one reads each shown value once more with
// the key information the first one found, and asks nothing else (but about a fan that the
// count did not have before). Writes nothing.
class StatusWatch {
  public:
    // Each reading shows the fans that `fans` includes, as readStatus does.
    StatusWatch(SMC& smc, std::string model, FanWriteStrategy strategy,
                FanSelection fans = FanSelection());

    // The next reading. A value that cannot be read stays absent in it.
    Status read();

  private:
    KeyBook book_;
    std::string model_;
    FanWriteStrategy strategy_;
    FanSelection fans_;
    bool walked_ = false;
    // What the first reading found, used as it is by every later one.
    std::vector<TemperatureSensor> sensors_;
    KeyListing listing_;
};

} // namespace aeridon
