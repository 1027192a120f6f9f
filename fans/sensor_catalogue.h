// What the temperature keys of real Macs are, from the key listings their owners posted: each
// known key's group and a label a person understands, and the keys whose names begin with "T"
// but that hold no temperature. Keys it does not know (a future Mac's) are grouped by the first
// letters of their names and type.
#pragma once

#include <optional>
#include <string_view>

namespace aeridon {

// The groups a Mac's sensors fall into: cpu and gpu are what follow steers by; the others help a
// person read status.
enum class SensorGroup { cpu, gpu, memory, battery, storage, ambient, wireless, power, other };

// The group as status and doctor name it: "cpu", "gpu", "memory", "battery", "storage",
// "ambient", "wireless", "power", "other".
std::string_view groupName(SensorGroup group);

// What the catalogue knows of a key.
struct KnownSensor {
    SensorGroup group = SensorGroup::other;
    std::string_view label; // "CPU die maximum", "battery"
    // False for a key that holds something else under a temperature's name and type (a trend, an
    // error): it is never shown or followed as a temperature.
    bool temperature = true;
};

// The catalogue's entry for `key`: its own, else that of the family it belongs to (the cores of
// one kind, say). Absent for a key the catalogue does not know.
std::optional<KnownSensor> knownSensor(std::string_view key);

} // namespace aeridon
