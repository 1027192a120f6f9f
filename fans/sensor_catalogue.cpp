#include "fans/sensor_catalogue.h"

#include <array>

namespace aeridon {
namespace {

struct Entry {
    // Four characters; "?" stands for any one. The first entry that matches is the key's.
    std::string_view pattern;
    KnownSensor sensor;
};

constexpr KnownSensor notTemperature = {SensorGroup::other, "", false};

constexpr KnownSensor cpu(std::string_view label) {
    return {SensorGroup::cpu, label, true};
}
constexpr KnownSensor gpu(std::string_view label) {
    return {SensorGroup::gpu, label, true};
}
constexpr KnownSensor in(SensorGroup group, std::string_view label) {
    return {group, label, true};
}

// Keys of one Mac first, then the families whose members differ from Mac to Mac. Each line says
// where the key was seen and why it belongs where it is.
constexpr std::array catalogue = {
    // Intel: the PECI interface's trend and error figures, named and typed like temperatures
    // (0.12 and 0.02 on a 2019 MacBook Pro while its cores read 47-59 °C).
    Entry{"TC0T", notTemperature}, // CPU PECI die temperature trend
    Entry{"TC0J", notTemperature}, // CPU PECI die temperature maximum error
    Entry{"TG0T", notTemperature}, // GPU PECI die temperature trend
    Entry{"TG0J", notTemperature}, // GPU PECI die temperature maximum error
    Entry{"TGDT", notTemperature}, // GPU die temperature trend

    // Apple Silicon: the die's own average and maximum, present on every listing seen; on an M2
    // Ultra 17 °C above the hottest efficiency core.
    Entry{"TCMz", cpu("CPU die maximum")},
    Entry{"TCMb", cpu("CPU die average")},
    // Intel: the GPU's PECI reading, the integrated GPU beside the cores, not the CPU.
    Entry{"TCGC", gpu("GPU PECI")},
    Entry{"TCGc", gpu("GPU PECI")},
    Entry{"TCHP", in(SensorGroup::power, "charger")},
    Entry{"TCMX", cpu("CPU cores maximum")},
    Entry{"TCXC", cpu("CPU PECI")},
    Entry{"TCXc", cpu("CPU PECI")},
    Entry{"TCSA", cpu("CPU system agent")},
    Entry{"TCSc", cpu("CPU system agent")},
    Entry{"TC0D", cpu("CPU die")},
    Entry{"TC0E", cpu("CPU")},
    Entry{"TC0F", cpu("CPU")},
    Entry{"TC0P", cpu("CPU proximity")},
    Entry{"TC0p", cpu("CPU proximity")},
    Entry{"TC0H", cpu("CPU heatsink")},
    Entry{"TC0h", cpu("CPU heatsink")},
    Entry{"TC?C", cpu("CPU core")},
    Entry{"TC?c", cpu("CPU core")},
    // Apple Silicon clusters (M1 Max: "TC10" to "TC53", unlabelled in the listing).
    Entry{"TC??", cpu("CPU")},
    Entry{"Tp??", cpu("CPU performance core")},
    Entry{"Te??", cpu("CPU efficiency core")},
    // On an M2 Ultra "Tc05"/"Tc06" read exactly what the die's average and maximum read.
    Entry{"Tc??", cpu("CPU die")},

    Entry{"TG0D", gpu("GPU die")},
    Entry{"TG0d", gpu("GPU die")},
    Entry{"TGD?", gpu("GPU die")},
    Entry{"TGV?", gpu("GPU memory")},
    Entry{"TG?P", gpu("GPU proximity")},
    Entry{"TG?p", gpu("GPU proximity")},
    Entry{"TG0H", gpu("GPU")}, // an Intel iMac's GPU heatsink; on an M5 Pro, its GPU (ioft)
    Entry{"TG??", gpu("GPU")}, // M5 Pro: "TG0B", "TG0V"
    Entry{"Tg??", gpu("GPU")},

    Entry{"TM??", in(SensorGroup::memory, "memory")},
    Entry{"Tm??", in(SensorGroup::memory, "memory")},
    Entry{"TB?T", in(SensorGroup::battery, "battery")},
    Entry{"TH??", in(SensorGroup::storage, "drive")},
    Entry{"TO0P", in(SensorGroup::storage, "optical drive")},
    Entry{"TO0p", in(SensorGroup::storage, "optical drive")},
    Entry{"TA??", in(SensorGroup::ambient, "ambient")},
    Entry{"Ta??", in(SensorGroup::ambient, "airflow")},
    Entry{"TW?P", in(SensorGroup::wireless, "wireless")},
    Entry{"TPCD", in(SensorGroup::other, "platform controller hub")},
    Entry{"TL??", in(SensorGroup::other, "display")},
    Entry{"TT?D", in(SensorGroup::other, "Thunderbolt")},
    Entry{"Ts?P", in(SensorGroup::other, "palm rest")},
};

bool matches(std::string_view pattern, std::string_view key) {
    if (key.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != key[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string_view groupName(SensorGroup group) {
    switch (group) {
    case SensorGroup::cpu:
        return "cpu";
    case SensorGroup::gpu:
        return "gpu";
    case SensorGroup::memory:
        return "memory";
    case SensorGroup::battery:
        return "battery";
    case SensorGroup::storage:
        return "storage";
    case SensorGroup::ambient:
        return "ambient";
    case SensorGroup::wireless:
        return "wireless";
    case SensorGroup::power:
        return "power";
    case SensorGroup::other:
        return "other";
    }
    return "other";
}

std::optional<KnownSensor> knownSensor(std::string_view key) {
    for (const Entry& entry : catalogue) {
        if (matches(entry.pattern, key)) {
            return entry.sensor;
        }
    }
    return std::nullopt;
}

} // namespace aeridon
