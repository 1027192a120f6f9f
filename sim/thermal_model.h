// The heat of a simulated Mac: one die that a load in watts warms and the air carries heat
// away from, faster the faster the fans turn. It is a first-order model, approximate by design:
//
//   C dT/dt = P - G (T - T_ambient),   G = G_still + g_per_krpm * (sum of the fans' RPM / 1000)
//
// While the load P and the conductance G hold still it has an exact solution, so the die is
// brought from one moment to the next in one step, however far apart they are: an hour of
// simulated time costs no more than a millisecond of it, and the readings do not depend on how
// often the tool asks for them. While the system chooses the fans' speed from the die, G changes
// with T, and the two are stepped together, a second apart at most (see SystemControl). Every
// sensor the model drives reads the die plus its own fixed offset.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace aeridon::sim {

// The codings of a temperature that the model can drive: a 32-bit float, little-endian, as on
// Apple Silicon, and the signed 8.8 fixed point of Intel Macs, big-endian.
inline constexpr std::string_view floatSensorType = "flt ";
inline constexpr std::string_view fixedSensorType = "sp78";

// The bytes a driven sensor of `type` holds; 0 for a type the model cannot drive.
inline std::size_t sensorBytes(std::string_view type) {
    return type == floatSensorType ? 4 : type == fixedSensorType ? 2 : 0;
}

// A machine file's "thermal" section.
struct ThermalModel {
    double ambientC = 25;
    double idleW = 0; // the load while no load step has begun
    double heatCapacityJPerC = 1;
    double conductanceWPerC = 1; // with every fan stopped
    double conductancePerKrpmWPerC = 0;
    // Each driven sensor's key and what it reads above the die (below it when negative).
    std::map<std::string, double> sensorOffsetsC{};
};

// The load from `atUs` (microseconds since power-on) until the next step.
struct LoadStep {
    double watts = 0;
    std::uint64_t atUs = 0;
};

// How well the machine sheds heat while its fans turn `totalRpm` together.
inline double conductanceAt(const ThermalModel& model, double totalRpm) {
    return model.conductanceWPerC + model.conductancePerKrpmWPerC * totalRpm / 1000;
}

// Where the die settles under `watts` at `conductance`.
inline double settledTemperature(const ThermalModel& model, double watts, double conductance) {
    return model.ambientC + watts / conductance;
}

// The die `seconds` after it stood at `startC`, with `watts` and `conductance` held throughout:
// it closes on the settled temperature with the time constant C / G.
inline double temperatureAfter(const ThermalModel& model, double startC, double watts,
                               double conductance, double seconds) {
    const double settled = settledTemperature(model, watts, conductance);
    return settled +
           (startC - settled) * std::exp(-seconds * conductance / model.heatCapacityJPerC);
}

} // namespace aeridon::sim
