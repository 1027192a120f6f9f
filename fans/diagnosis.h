// What `doctor` finds on a Mac, read-only: what status reads, with the keys behind it (their
// types and sizes), "Ftst" and "FS! " whatever the strategy, and for each fan whether set-percent
// can take it, by the rules set-percent goes by, and how.
#pragma once

#include "fans/fan_control.h"
#include "fans/fan_write_strategy.h"
#include "fans/key_book.h"
#include "fans/status.h"
#include "smc/smc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon {

// A key as doctor shows it: its name, and what the SMC answered about it.
struct ShownKey {
    std::string name;
    std::optional<SMC::KeyInfo> info; // absent: the SMC does not know it
    std::optional<ByteBuffer> value;  // absent: it could not be read (or was not asked)
};

// Why a fan's range is invalid, as set-percent finds it, in the order it looks.
enum class RangeProblem {
    none,
    minimumUnread,  // the minimum key cannot be read
    maximumUnread,  // the maximum key cannot be read
    notSpeeds,      // the minimum or the maximum is no speed in its own type
    minimumNotBelow // the minimum is not below the maximum
};

// How set-percent takes a fan that it can take.
enum class TakeRoute {
    direct,          // the mode key is written
    unlock,          // "Ftst" unlocks, the system daemon lets go, then the mode key is written
    directForLackOf, // the unlock strategy, but without "Ftst" the mode key is written directly
    forceBits,       // no mode key: the fan's bit in "FS! " is set
};

struct FanDiagnosis {
    std::int64_t index = 0;
    // What status reads of the fan: the mode, the actual speed and the keys in use.
    FanStatus status;
    std::optional<ShownKey> modeKey; // "F<n>md" or "F<n>Md"
    bool forced = false;             // no mode key, but force bits
    std::optional<ShownKey> targetKey;
    std::optional<ShownKey> actualKey; // the current speed
    ShownKey minimumKey;
    ShownKey maximumKey;
    std::optional<SpeedRange> range;
    RangeProblem rangeProblem = RangeProblem::none;
    // Both ends as speeds, usable or not: what an invalid range reads.
    std::optional<SpeedRange> ends;
    // Whether set-percent can take the fan, and how; otherwise each thing that stops it.
    bool controllable = false;
    TakeRoute route = TakeRoute::direct;
    bool invalidRange = false;
    bool noModeKey = false; // and no force bits
    bool noTargetKey = false;
    // Its target key's type is no coding a target is written in (isTargetCoding).
    std::optional<std::string> unknownTargetCoding;
    // Its mode key, or the force bits it would be taken through, cannot be read: set-percent could
    // never read back that it took manual mode.
    bool modeUnreadable = false;
    // Its mode key reads the system's own value (neither automatic nor manual) and no unlock can
    // take the fan from the system: set-percent's writes would be refused.
    bool heldBySystem = false;
};

struct Diagnosis {
    Status status; // the model, strategy, fan count, sensors and how the keys were listed
    std::optional<ShownKey> unlockKey; // "Ftst", absent when the SMC does not know it
    // The SMC answered that it has no "Ftst", rather than failing to answer.
    bool unlockMissing = false;
    std::optional<ShownKey> forceBits; // "FS! ", likewise
    std::vector<FanDiagnosis> fans;
};

// Reads what doctor shows through one key book, so that each key is asked about once and read
// once; status's own requests come first, in its order. Writes nothing.
Diagnosis diagnose(SMC& smc, const std::string& model, FanWriteStrategy strategy);

// True when the SMC gave a fan count above 0 and set-percent can take every fan.
bool everyFanControllable(const Diagnosis& diagnosis);

} // namespace aeridon
