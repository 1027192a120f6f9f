// Writes the seed corpus of every fuzz target into the folder given as the only argument, one
// sub-folder per target: the machine files of sim/machines/ as they are (machine_file), their
// state files behind the byte that picks the machine (state_file), each machine with set-percent
// and auto as hostile cases, set-percent stopped by each stop signal, and follow on each sensor
// choice (hostile_smc), the same for a few Macs with force bits that answer otherwise than the
// shipped one (hostile_smc), a few Macs on which follow loses its sensor, moves its level or
// loses a fan (hostile_smc), each machine with its keys missing once or for good in the middle of
// the hand-back (hostile_smc), each machine with its die under follow --auto-below, a load that
// crosses the threshold and a storm of wakes (hostile_smc), each machine with set-rpm and with
// --fan for each command, a fan left in manual mode beside the one given back, and a fan the
// machine lacks (hostile_smc), keys, keys --json and doctor on every machine and on Macs whose SMC
// turns requests down or stops listing its keys (hostile_smc), and the argument lists that the
// usage rules single out (command_line).

#include "hostile_case.h"
#include "sim/machine.h"
#include "sim/state_file.h"
#include "support.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using aeridon::fuzz::ShippedMachine;

// Percentages that reach the edges of the target rule: the README's worked value, truncation
// (29 % of 100 RPM is 28), the clamps and a value that is not a number.
constexpr double seedPercents[] = {50, 29, 150, -5, 0.5};

// Stop signals during set-percent 50: in the first retry or hand-over pause, at the end of a
// pause (every pause lasts a multiple of 100 ms), and late in the unlock's hand-over.
struct SeedSignal {
    const char* name;
    aeridon::sim::ScheduledSignal signal;
};
const SeedSignal seedSignals[] = {
    {"INT-1ms", {SIGINT, 1'000}},
    {"TERM-300ms", {SIGTERM, 300'000}},
    {"HUP-2500ms", {SIGHUP, 2'500'000}},
};

// follow on every machine: each sensor choice, a curve with a flat start, a slope and a flat
// top, and a stop signal a few intervals in (one while the fans are being taken, for the unlock
// of the Macs that need it); and a sleep and wake in the middle, after which every fan is taken
// back.
struct FollowSeed {
    const char* name;
    const char* sensor; // "" for the machine's first temperature key
    int intervalTenths;
    int hysteresisTenths;
    aeridon::sim::ScheduledSignal stop;
    std::uint64_t wakeUs = 0; // 0: none
};
const FollowSeed followSeeds[] = {
    {"follow-cpu", "cpu", 20, 30, {SIGTERM, 30'000'000}},
    {"follow-gpu", "gpu", 5, 0, {SIGHUP, 12'000'000}},
    {"follow-hottest", "hottest", 600, 200, {SIGINT, 130'000'000}},
    {"follow-key", "", 10, 15, {SIGINT, 8'000'000}},
    {"follow-stopped-early", "cpu", 20, 30, {SIGTERM, 1'000'000}},
    {"follow-wake", "cpu", 20, 30, {SIGTERM, 60'000'000}, 20'000'000},
};

aeridon::fuzz::FollowCase followSettings(const char* sensor, int intervalTenths,
                                         int hysteresisTenths) {
    aeridon::fuzz::FollowCase settings;
    // 40 °C and below: 0 %; 60.1 °C: 30 %; 80.2 °C and above: 100 %.
    settings.points = {{400, 0}, {601, 300}, {802, 1000}};
    settings.sensor = sensor;
    settings.intervalTenths = intervalTenths;
    settings.hysteresisTenths = hysteresisTenths;
    return settings;
}

// The first key of `machine` that names a temperature sensor, for follow --sensor <key>.
std::string firstSensorKey(const aeridon::sim::Machine& machine) {
    for (const aeridon::sim::SimKey& key : machine.keys) {
        if (key.name[0] == 'T' && (key.type == "flt " || key.type == "sp78")) {
            return key.name;
        }
    }
    return "TC0P";
}

// Macs made for follow's other ends and turns, as machine files. One fan (float speeds,
// 1200-6000 RPM, mode key F0Md) and float sensors: 60 °C is 00 00 70 42, 80 °C 00 00 a0 42.
const char* const oneFanKeys =
    R"({"key": "FNum", "type": "ui8 ", "value": "01"},
       {"key": "F0Ac", "type": "flt ", "value": "00 00 96 44"},
       {"key": "F0Mn", "type": "flt ", "value": "00 00 96 44"},
       {"key": "F0Mx", "type": "flt ", "value": "00 80 bb 45"},
       {"key": "F0Md", "type": "ui8 ", "value": "00"},
       {"key": "F0Tg", "type": "flt ", "value": "00 00 00 00"})";

struct FollowMachineSeed {
    const char* name;
    std::string machine;
    aeridon::fuzz::FollowCase settings;
};

std::vector<FollowMachineSeed> followMachineSeeds() {
    aeridon::fuzz::FollowCase curve = followSettings("cpu", 20, 30);
    // 50 °C: 0 %, 90.1 °C: 100 %.
    curve.points = {{504, 0}, {905, 1000}};
    std::vector<FollowMachineSeed> seeds;
    // The only sensor goes missing for the second to fourth intervals' readings: lost.
    seeds.push_back({"follow-lost-sensor",
                     std::string(R"({"model": "Mac16,1", "keys": [)") + oneFanKeys +
                         R"(, {"key": "Tp01", "type": "flt ", "value": "00 00 70 42",
                               "absent_calls": [4, 5, 6]}]})",
                     curve});
    // The hotter sensor goes missing for a while: the level falls to the cooler one's (past the
    // hysteresis), the target with it, and rises again once the hotter one is back.
    seeds.push_back({"follow-level-moves",
                     std::string(R"({"model": "Mac16,1", "keys": [)") + oneFanKeys +
                         R"(, {"key": "Tp01", "type": "flt ", "value": "00 00 a0 42",
                               "absent_calls": [4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]},
                             {"key": "Tp05", "type": "flt ", "value": "00 00 70 42"}]})",
                     curve});
    // The second fan's mode key is also the thermal manager's unlock key. Its target is refused,
    // so it is given back to automatic with 0, which hands every fan back to the manager: the
    // first fan is found out of manual mode and cannot be taken back.
    seeds.push_back({"follow-lost-fan",
                     R"({"model": "Mac16,1", "keys": [
               {"key": "FNum", "type": "ui8 ", "value": "02"},
               {"key": "F0Ac", "type": "flt ", "value": "00 00 96 44"},
               {"key": "F0Mn", "type": "flt ", "value": "00 00 96 44"},
               {"key": "F0Mx", "type": "flt ", "value": "00 80 bb 45"},
               {"key": "F0Md", "type": "ui8 ", "value": "00"},
               {"key": "F0Tg", "type": "flt ", "value": "00 00 00 00"},
               {"key": "F1Ac", "type": "flt ", "value": "00 00 96 44"},
               {"key": "F1Mn", "type": "flt ", "value": "00 00 96 44"},
               {"key": "F1Mx", "type": "flt ", "value": "00 80 bb 45"},
               {"key": "F1Md", "type": "ui8 ", "value": "01"},
               {"key": "F1Tg", "type": "flt ", "value": "00 00 00 00", "write": "refuse"},
               {"key": "Tp01", "type": "flt ", "value": "00 00 70 42"}],
             "thermal_manager": {"unlock_key": "F1Md", "settle_ms": 0, "system_mode": 3}})",
                     curve});
    // No fan has a mode key, and there are no force bits: no fan can be taken.
    seeds.push_back({"follow-no-fan",
                     R"({"model": "Mac16,1", "keys": [
                           {"key": "FNum", "type": "ui8 ", "value": "01"},
                           {"key": "F0Ac", "type": "flt ", "value": "00 00 96 44"},
                           {"key": "F0Mn", "type": "flt ", "value": "00 00 96 44"},
                           {"key": "F0Mx", "type": "flt ", "value": "00 80 bb 45"},
                           {"key": "F0Tg", "type": "flt ", "value": "00 00 00 00"},
                           {"key": "TC0P", "type": "sp78", "value": "3c 00"}]})",
                     followSettings("cpu", 20, 30)});
    // A key count of its own that lists only the first three keys, so the sensor after them is
    // never found.
    seeds.push_back({"follow-short-key-count",
                     std::string(R"({"model": "Mac16,1", "keys": [)") + oneFanKeys +
                         R"(, {"key": "#KEY", "type": "ui32", "value": "00 00 00 03"},
                             {"key": "Tp01", "type": "flt ", "value": "00 00 70 42"}]})",
                     followSettings("hottest", 20, 30)});
    return seeds;
}

// Intel Macs before the T2 whose force bits "FS! " answer in ways the shipped one does not: two
// fans, one of them already forced and a bit that belongs to no fan (kept by every write);
// writes refused, so that every attempt fails and auto reads the still-set bit back; writes
// accepted and ignored, so that a bit taken but never read back set is given back; and a refused
// first target, so that a fan whose bit was read back set is given back after the target's line.
struct ForceBitsSeed {
    const char* name;
    int fans;
    const char* mask;
    const char* forceBitsWrite;   // how the force bits answer writes
    const char* firstTargetWrite; // how fan 0's target answers writes
};
const ForceBitsSeed forceBitsSeeds[] = {
    {"force-bits-two-fans", 2, "00 12", "ok", "ok"},
    {"force-bits-refused", 1, "00 01", "refuse", "ok"},
    {"force-bits-ignored", 1, "00 00", "ignore", "ok"},
    {"force-bits-target-refused", 2, "00 00", "ok", "refuse"},
};

// The machine file of such a Mac: fans as on a 2015 MacBook Pro (fpe2, 1299-6199 RPM, no mode
// key, target "Tg"), and for follow a CPU temperature sensor.
std::string forceBitsMachine(const ForceBitsSeed& seed, bool withSensor) {
    const auto key = [](const std::string& name, const char* type, const char* value,
                        const char* write = "ok") {
        return R"({"key": ")" + name + R"(", "type": ")" + type + R"(", "value": ")" + value +
               R"(", "write": ")" + write + R"("})";
    };
    std::string keys = key("FNum", "ui8 ", seed.fans == 1 ? "01" : "02") + ", " +
                       key("FS! ", "ui16", seed.mask, seed.forceBitsWrite);
    if (withSensor) {
        keys += ", " + key("TC0P", "sp78", "3c 00"); // a CPU sensor at 60 °C
    }
    for (int fan = 0; fan < seed.fans; ++fan) {
        const std::string f = "F" + std::to_string(fan);
        keys += ", " + key(f + "Ac", "fpe2", "14 4c") + ", " + key(f + "Mn", "fpe2", "14 4c") +
                ", " + key(f + "Mx", "fpe2", "60 dc") + ", " +
                key(f + "Tg", "fpe2", "00 00", fan == 0 ? seed.firstTargetWrite : "ok");
    }
    return R"({"model": "MacBookPro12,1", "keys": [)" + keys + "]}";
}

// Argument lists, NUL-separated.
const std::vector<std::vector<std::string>> seedArguments = {
    {"set-percent", "50"},
    {"set-percent", "29"},
    {"set-percent", "1e2", "extra"},
    {"set-percent", "+7"},
    {"set-percent", "0x1p6"},
    {"set-percent", "inf"},
    {"set-percent", "nan"},
    {"set-percent", "-5"},
    {"set-percent", "40,5"},
    {"set-percent", "50 "},
    {"set-percent", " 50"},
    {"set-percent", ""},
    {"set-percent"},
    {"auto"},
    {"auto", "50"},
    {"Auto"},
    {"SET-PERCENT", "50"},
    {"fan"},
    {"status"},
    {"status", "--json"},
    {"status", "--watch"},
    {"status", "--watch", "0.5", "--json"},
    {"status", "--json", "--watch", "60"},
    {"status", "--watch", "--json"},
    {"status", "--watch", "0.4"},
    {"status", "--watch", "2s"},
    {"status", "--watch", "1", "--watch"},
    {"status", "--json", "--watch", "--json"},
    {"status", "--watch", "fast"},
    {"status", "anything", "--watch"},
    {"--help"},
    {"--version"},
    {"follow", "50:0,70:40,85:100"},
    {"follow", "50:0,70:40,85:100", "--sensor", "gpu", "--interval", "0.5", "--hysteresis", "0"},
    {"follow", "40:20", "--sensor", "Tp01", "--interval", "60", "--hysteresis", "20"},
    {"follow", "-10.5:0,99.9:100", "--sensor", "hottest", "--interval", "2.5"},
    {"follow", "50:0", "--sensor", "F0Tg"},
    {"follow", "50:0", "--sensor", "TCHP"},
    {"follow"},
    {"follow", ""},
    {"follow", "70:40,70:50"},
    {"follow", "70:40,80:30"},
    {"follow", "70:140"},
    {"follow", "70 :40"},
    {"follow", "70:40,"},
    {"follow", "1e2:40"},
    {"follow", "70:40", "--interval", "0.4"},
    {"follow", "70:40", "--hysteresis", "-1"},
    {"follow", "70:40", "--sensor", "cpu0"},
    {"follow", "70:40", "--sensor", "gpus"},
    {"follow", "70:40", "--sensor"},
    {"follow", "70:40", "--fast", "1"},
    {"set-rpm", "3000"},
    {"set-rpm", "2400.5"},
    {"set-rpm", "100"},
    {"set-rpm", "99999"},
    {"set-rpm", "-5"},
    {"set-rpm", "3e3"},
    {"set-rpm"},
    {"set-rpm", "3000", "extra"},
    {"set-rpm", "3000", "--fan", "1"},
    {"set-rpm", "9000", "--fan", "0,1"},
    {"set-percent", "50", "--fan", "0"},
    {"set-percent", "50", "--fan", "1,0,1"},
    {"set-percent", "50", "--fan", "2"},
    {"set-percent", "50", "--fan", "0,"},
    {"set-percent", "50", "--fan", ",1"},
    {"set-percent", "50", "--fan", "256"},
    {"set-percent", "50", "--fan", "1.5"},
    {"set-percent", "50", "--fan", ""},
    {"set-percent", "50", "--fan"},
    {"set-percent", "50", "--fan", "1", "--fan", "0"},
    {"set-percent", "fifty", "--fan", "1"},
    {"auto", "--fan", "1"},
    {"auto", "--fan", "0", "extra"},
    {"auto", "--fan", "-1"},
    {"auto", "--fan", "7"},
    {"follow", "50:0,70:40,85:100", "--fan", "1"},
    {"follow", "50:0", "--sensor", "gpu", "--fan", "0", "--interval", "1"},
    {"follow", "50:0", "--fan", "1", "--fan", "1"},
    {"follow", "50:0", "--fan", "a"},
    {"follow", "50:0", "--fan", "3"},
    {"keys"},
    {"keys", "--json"},
    {"keys", "--xml"},
    {"keys", "--json", "--json"},
    {"doctor"},
    {"doctor", "--json"},
    {"follow", "50:0,70:40,85:100", "--timestamps"},
    {"follow", "50:0,70:40,85:100", "--json"},
    {"follow", "50:0,70:40,85:100", "--json", "--fan", "1", "--timestamps"},
    {"follow", "50:0", "--sensor", "TCHP", "--json", "--timestamps"},
    {"follow", "50:0", "--fan", "3", "--timestamps", "--json"},
    {"follow", "50:0", "--json", "--json"},
    {"follow", "50:0", "--timestamps", "--timestamps"},
    {"follow", "50:0", "--json", "--sensor"},
    // Every word checked: mistyped options and stray words on each command, and each command's
    // help. After the others, so that their files keep their names.
    {"set-percent", "50", "--fan=1"},
    {"set-percent", "50", "--fans", "1"},
    {"set-percent", "--fan", "1", "50"},
    {"set-rpm", "3000", "-f", "1"},
    {"auto", "--Fan", "1"},
    {"auto", "everything"},
    {"status", "--json=1"},
    {"status", "--json", "extra"},
    {"follow", "50:0,70:40,85:100", "--fan=1"},
    {"follow", "50:0,70:40,85:100", "--sensor", "cpu", "--sensor", "gpu"},
    {"follow", "50:0,70:40,85:100", "--auto-below", "40"},
    {"follow", "50:0,70:40,85:100", "--auto-below", "90", "--json"},
    {"follow", "50:0,70:40,85:100", "--auto-below", "151"},
    {"keys", "--json", "extra"},
    {"doctor", "-v"},
    {"auto", "--help"},
    {"set-percent", "50", "-h"},
    {"status", "--watch", "-h"},
    {"follow", "--help"},
    {"status", "--fan", "1", "--json"},
    {"status", "--watch", "1", "--json", "--fan", "0"},
    {"status", "--fan", "2"},
    // A target in place of the curve.
    {"follow", "--target", "75"},
    {"follow", "--target", "40", "--sensor", "hottest", "--interval", "0.5"},
    {"follow", "--target", "80", "--auto-below", "55", "--json"},
    {"follow", "--target", "39.9"},
    {"follow", "--target", "105.5"},
    {"follow", "--target"},
    {"follow", "50:0", "--target", "80"},
    {"follow", "--json", "--target", "80"},
};

void write(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void write(const fs::path& path, const std::string& text) {
    write(path, text.data(), text.size());
}

std::string stem(const ShippedMachine& shipped) {
    return fs::path(shipped.name).stem().string();
}

// `machine` as set-percent leaves it: every fan's mode key at 1 (its force bit set, without one),
// its target at its minimum, and Ftst at 1 where there is one.
aeridon::sim::Machine manualMachine(aeridon::sim::Machine machine) {
    for (aeridon::sim::SimKey& key : machine.keys) {
        const std::string& name = key.name;
        const bool fanKey = name.size() == 4 && name[0] == 'F' && name[1] >= '0' && name[1] <= '9';
        if ((fanKey && (name.ends_with("md") || name.ends_with("Md"))) || name == "Ftst") {
            key.value[0] = 1;
        } else if (name == "FS! ") {
            key.value[0] = 0;
            key.value[1] = 0x03;
        } else if (fanKey && (name.ends_with("tg") || name.ends_with("Tg"))) {
            const aeridon::sim::SimKey* minimum =
                machine.findKey(name.substr(0, 2) + (name.ends_with("tg") ? "Mn" : "mn"));
            const aeridon::sim::SimKey* fallback = machine.findKey(name.substr(0, 2) + "Mn");
            const aeridon::sim::SimKey* from = minimum != nullptr ? minimum : fallback;
            if (from != nullptr && from->type == key.type) {
                key.value = from->value;
            }
        }
    }
    return machine;
}

// Keys that the hand-back asks for, which go missing in it: once at its first request naming
// them, or for good from there on.
const char* const handBackKeys[] = {"FNum", "Ftst", "F0md", "F0Md", "F0tg", "F0Tg", "FS! "};
constexpr std::uint32_t forGood = 500;

// The cases of one machine whose keys go missing in the hand-back: auto with each key of
// handBackKeys that it has missing once and for good; set-percent 50 stopped at 300 ms and
// follow on the CPU sensors with each missing once.
void writeHandBackAbsenceCases(const fs::path& folder, const std::string& stem,
                               const aeridon::sim::Machine& machine, bool withFollow) {
    for (const char* name : handBackKeys) {
        if (machine.findKey(name) == nullptr) {
            continue;
        }
        std::string tag = name;
        tag.erase(tag.find_last_not_of(' ') + 1);
        tag.erase(std::remove(tag.begin(), tag.end(), '!'), tag.end());
        std::vector<std::uint32_t> lasting;
        for (std::uint32_t call = 1; call <= forGood; ++call) {
            lasting.push_back(call);
        }
        for (const auto& [how, calls] :
             {std::pair{"once", std::vector<std::uint32_t>{1}}, std::pair{"for-good", lasting}}) {
            const aeridon::fuzz::HandBackAbsences absent = {{name, calls}};
            const auto bytes =
                aeridon::fuzz::encodeHostileCase(machine, true, 0, std::nullopt, absent);
            write(folder / (stem + "-auto-" + tag + "-missing-" + how), bytes.data(), bytes.size());
        }
        // A busy SMC for a while: the key's requests refused, or their calls failing, for 4 of them
        // (every try of one request) or 16, from the hand-back's first.
        for (const auto& [kind, word] : {std::pair{aeridon::fuzz::GlitchKind::refused, "refused"},
                                         std::pair{aeridon::fuzz::GlitchKind::failed, "failing"}}) {
            for (const std::uint32_t length : {4U, 16U}) {
                std::vector<std::uint32_t> calls;
                for (std::uint32_t call = 1; call <= length; ++call) {
                    calls.push_back(call);
                }
                const aeridon::fuzz::HandBackAbsences busy = {{name, calls}};
                const auto bytes = aeridon::fuzz::encodeHostileCase(manualMachine(machine), true, 0,
                                                                    std::nullopt, busy, {}, {kind});
                write(folder / (stem + "-auto-after-set-percent-" + tag + "-" + word + "-" +
                                std::to_string(length)),
                      bytes.data(), bytes.size());
            }
        }
        const aeridon::fuzz::HandBackAbsences once = {{name, {1}}};
        const auto stopped =
            aeridon::fuzz::encodeHostileCase(machine, false, 50, seedSignals[1].signal, once);
        write(folder / (stem + "-set-percent-50-TERM-300ms-" + tag + "-missing-once"),
              stopped.data(), stopped.size());
        if (withFollow) {
            aeridon::sim::Machine still = machine;
            still.thermal.reset();
            const auto followed = aeridon::fuzz::encodeFollowCase(
                still, followSettings("cpu", 20, 30), followSeeds[0].stop, once);
            write(folder / (stem + "-follow-cpu-" + tag + "-missing-once"), followed.data(),
                  followed.size());
        }
    }
}

// The hostile cases of one machine: auto, set-percent at each seed percentage, and set-percent
// 50 stopped by each seed signal.
void writeHostileCases(const fs::path& folder, const std::string& stem,
                       const aeridon::sim::Machine& machine) {
    const auto automatic = aeridon::fuzz::encodeHostileCase(machine, true, 0);
    write(folder / (stem + "-auto"), automatic.data(), automatic.size());
    for (double percent : seedPercents) {
        const auto bytes = aeridon::fuzz::encodeHostileCase(machine, false, percent);
        char name[128];
        std::snprintf(name, sizeof name, "%s-set-percent-%g", stem.c_str(), percent);
        write(folder / name, bytes.data(), bytes.size());
    }
    for (const SeedSignal& seed : seedSignals) {
        const auto bytes = aeridon::fuzz::encodeHostileCase(machine, false, 50, seed.signal);
        write(folder / (stem + "-set-percent-50-" + seed.name), bytes.data(), bytes.size());
    }
}

// The follow cases of one machine: each seed's sensor choice, interval, hysteresis and signal,
// on sensors that hold their values (the machine's die left out).
void writeFollowCases(const fs::path& folder, const std::string& stem,
                      const aeridon::sim::Machine& machine) {
    aeridon::sim::Machine still = machine;
    still.thermal.reset();
    for (const FollowSeed& seed : followSeeds) {
        const std::string sensor = seed.sensor[0] != '\0' ? seed.sensor : firstSensorKey(machine);
        aeridon::fuzz::FollowCase settings =
            followSettings(sensor.c_str(), seed.intervalTenths, seed.hysteresisTenths);
        if (seed.wakeUs != 0) {
            settings.wakesUs = {seed.wakeUs};
        }
        const auto bytes = aeridon::fuzz::encodeFollowCase(still, settings, seed.stop);
        write(folder / (stem + "-" + seed.name), bytes.data(), bytes.size());
    }
}

// Each fan on its own, on one machine: set-rpm below, inside and above every range (and stopped in
// the middle); set-percent, set-rpm and follow of fan 1, and of fan 0; auto of fan 0 while fan 1
// is still in manual mode from an earlier run (under the unlock Ftst must stay), and of fan 1
// with fan 0 back (Ftst goes); and a fan the machine lacks, for each command.
constexpr std::uint32_t seedRpmHundredths[] = {10'000, 300'050, 9'999'999};

void writeChoiceCases(const fs::path& folder, const std::string& stem,
                      const aeridon::sim::Machine& machine) {
    using aeridon::fuzz::CaseChoice;
    for (const std::uint32_t hundredths : seedRpmHundredths) {
        const auto bytes = aeridon::fuzz::encodeHostileCase(machine, false, 0, std::nullopt, {},
                                                            CaseChoice{hundredths, {}});
        write(folder / (stem + "-set-rpm-" + std::to_string(hundredths / 100)), bytes.data(),
              bytes.size());
    }
    const auto stopped = aeridon::fuzz::encodeHostileCase(machine, false, 0, seedSignals[1].signal,
                                                          {}, CaseChoice{300'000, {1}});
    write(folder / (stem + "-set-rpm-3000-fan-1-TERM-300ms"), stopped.data(), stopped.size());
    aeridon::sim::Machine still = machine;
    still.thermal.reset();
    for (const int fan : {0, 1}) {
        const std::string tag = "-fan-" + std::to_string(fan);
        const auto percent = aeridon::fuzz::encodeHostileCase(machine, false, 50, std::nullopt, {},
                                                              CaseChoice{std::nullopt, {fan}});
        write(folder / (stem + "-set-percent-50" + tag), percent.data(), percent.size());
        const auto rpm = aeridon::fuzz::encodeHostileCase(machine, false, 0, std::nullopt, {},
                                                          CaseChoice{300'000, {fan}});
        write(folder / (stem + "-set-rpm-3000" + tag), rpm.data(), rpm.size());
        const auto followed = aeridon::fuzz::encodeFollowCase(still, followSettings("cpu", 20, 30),
                                                              followSeeds[0].stop, {}, {fan});
        write(folder / (stem + "-follow-cpu" + tag), followed.data(), followed.size());
    }
    // Fan 1 in manual mode as an earlier run left it, and under the unlock the unlock open.
    aeridon::sim::Machine held = machine;
    for (const char* name : {"F1Md", "F1md", "Ftst"}) {
        if (aeridon::sim::SimKey* key = held.findKey(name)) {
            key->value[0] = 1;
        }
    }
    const auto beside = aeridon::fuzz::encodeHostileCase(held, true, 0, std::nullopt, {},
                                                         CaseChoice{std::nullopt, {0}});
    write(folder / (stem + "-auto-fan-0-fan-1-manual"), beside.data(), beside.size());
    const auto last = aeridon::fuzz::encodeHostileCase(machine, true, 0, std::nullopt, {},
                                                       CaseChoice{std::nullopt, {1}});
    write(folder / (stem + "-auto-fan-1"), last.data(), last.size());
    const auto missing = aeridon::fuzz::encodeHostileCase(machine, false, 50, std::nullopt, {},
                                                          CaseChoice{std::nullopt, {0, 7}});
    write(folder / (stem + "-set-percent-50-fan-7"), missing.data(), missing.size());
    const auto missingAuto = aeridon::fuzz::encodeHostileCase(machine, true, 0, std::nullopt, {},
                                                              CaseChoice{std::nullopt, {2, 250}});
    write(folder / (stem + "-auto-fan-250"), missingAuto.data(), missingAuto.size());
    const auto missingFollow = aeridon::fuzz::encodeFollowCase(still, followSettings("cpu", 20, 30),
                                                               followSeeds[0].stop, {}, {9});
    write(folder / (stem + "-follow-cpu-fan-9"), missingFollow.data(), missingFollow.size());
}

// follow on a shipped machine whose die drives its sensors: --auto-below under its idle reading
// (the fans are taken at once) and above it (the system keeps them), a load that warms the die
// past the threshold and a later idle that lets it cool below it by the hysteresis (the fans
// taken, then given back), and a wake every 20 s, which takes the fans back from the system
// until the sixth take-back within ten minutes ends the run.
struct WorldSeed {
    const char* name;
    std::optional<int> autoBelowTenths;
    std::optional<int> targetTenths; // --target in place of the curve
    std::vector<aeridon::sim::LoadStep> load;
    std::vector<std::uint64_t> wakesUs;
    aeridon::sim::ScheduledSignal stop;
};

std::vector<WorldSeed> worldSeeds() {
    std::vector<std::uint64_t> storm;
    for (std::uint64_t at = 10'000'000; at <= 150'000'000; at += 20'000'000) {
        storm.push_back(at);
    }
    return {
        {"follow-auto-below-under-idle", 300, std::nullopt, {}, {}, {SIGTERM, 30'000'000}},
        {"follow-auto-below-over-idle", 900, std::nullopt, {}, {}, {SIGTERM, 30'000'000}},
        {"follow-auto-below-load-crossing",
         600,
         std::nullopt,
         {{30, 10'000'000}, {0, 120'000'000}},
         {},
         {SIGTERM, 250'000'000}},
        {"follow-wake-storm", std::nullopt, std::nullopt, {}, storm, {SIGINT, 200'000'000}},
        // The target's law through a load, and with --auto-below through a crossing.
        {"follow-target-load",
         std::nullopt,
         600,
         {{30, 10'000'000}, {0, 150'000'000}},
         {60'000'000},
         {SIGTERM, 250'000'000}},
        {"follow-target-auto-below",
         550,
         700,
         {{30, 10'000'000}, {0, 120'000'000}},
         {},
         {SIGTERM, 250'000'000}},
    };
}

// keys, keys --json and doctor on one machine, doctor also as an ordinary user.
void writeReadOnlyCases(const fs::path& folder, const std::string& stem,
                        const aeridon::sim::Machine& machine) {
    using aeridon::fuzz::ReadOnlyCommand;
    const std::pair<const char*, ReadOnlyCommand> commands[] = {
        {"keys", ReadOnlyCommand::keys},
        {"keys-json", ReadOnlyCommand::keysJson},
        {"doctor", ReadOnlyCommand::doctor}};
    for (const auto& [name, command] : commands) {
        const auto bytes = aeridon::fuzz::encodeReadOnlyCase(machine, command);
        write(folder / (stem + "-" + name), bytes.data(), bytes.size());
    }
    const auto user = aeridon::fuzz::encodeReadOnlyCase(machine, ReadOnlyCommand::doctor, true);
    write(folder / (stem + "-doctor-not-root"), user.data(), user.size());
}

// Macs whose SMC turns key information and reads down, in every way the format says, or whose
// key count claims more keys than it lists, for keys and doctor.
const std::pair<const char*, const char*> readOnlyMachineSeeds[] = {
    {"read-only-turned-down",
     R"({"model": "Mac15,10", "keys": [
           {"key": "FNum", "type": "ui8 ", "value": "01"},
           {"key": "F0Ac", "type": "flt ", "value": "00 00 96 44", "info": "refuse"},
           {"key": "F0Mn", "type": "flt ", "value": "00 00 96 44", "read": "fail"},
           {"key": "F0Mx", "type": "flt ", "value": "00 80 bb 45", "read": "refuse"},
           {"key": "F0Md", "type": "ui8 ", "value": "00", "info": "fail"},
           {"key": "F0Tg", "type": "flt ", "value": "00 00 00 00"},
           {"key": "Fnil", "type": "{nil", "value": ""},
           {"key": "Fbig", "type": "ch8*", "size": 40, "value": "41 42"},
           {"key": "Tp01", "type": "flt ", "value": "00 00 70 42"}]})"},
    {"read-only-count-beyond-the-list",
     R"({"model": "Mac16,1", "keys": [
           {"key": "FNum", "type": "ui8 ", "value": "01"},
           {"key": "#KEY", "type": "ui32", "value": "00 00 00 09"},
           {"key": "Tp01", "type": "flt ", "value": "00 00 70 42"}]})"},
};

void writeWorldCases(const fs::path& folder, const std::string& stem,
                     const aeridon::sim::Machine& machine) {
    for (const WorldSeed& seed : worldSeeds()) {
        aeridon::fuzz::FollowCase settings = followSettings("cpu", 20, 30);
        settings.autoBelowTenths = seed.autoBelowTenths;
        settings.targetTenths = seed.targetTenths;
        settings.load = seed.load;
        settings.wakesUs = seed.wakesUs;
        const auto bytes = aeridon::fuzz::encodeFollowCase(machine, settings, seed.stop);
        write(folder / (stem + "-" + seed.name), bytes.data(), bytes.size());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: aeridon_fuzz_seeds <corpus folder>\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* target : {"command_line", "hostile_smc", "machine_file", "state_file"}) {
        fs::create_directories(root / target);
    }
    const auto& machines = aeridon::fuzz::shippedMachines();
    for (std::size_t m = 0; m < machines.size(); ++m) {
        const ShippedMachine& shipped = machines[m];
        write(root / "machine_file" / shipped.name, shipped.text);
        // The state target's first byte picks the machine, by its place in name order.
        write(root / "state_file" / (stem(shipped) + ".state"),
              std::string(1, static_cast<char>(m)) + aeridon::sim::formatState(shipped.machine));
        writeHostileCases(root / "hostile_smc", stem(shipped), shipped.machine);
        writeFollowCases(root / "hostile_smc", stem(shipped), shipped.machine);
        writeWorldCases(root / "hostile_smc", stem(shipped), shipped.machine);
        writeHandBackAbsenceCases(root / "hostile_smc", stem(shipped), shipped.machine, true);
        writeChoiceCases(root / "hostile_smc", stem(shipped), shipped.machine);
        writeReadOnlyCases(root / "hostile_smc", stem(shipped), shipped.machine);
    }
    for (const auto& [name, text] : readOnlyMachineSeeds) {
        std::string error;
        const auto machine = aeridon::sim::parseMachine(text, error);
        if (!machine) {
            std::fprintf(stderr, "the seed machine %s does not parse: %s\n", name, error.c_str());
            return 1;
        }
        writeReadOnlyCases(root / "hostile_smc", name, *machine);
    }
    for (const ForceBitsSeed& seed : forceBitsSeeds) {
        for (const bool withSensor : {false, true}) {
            std::string error;
            const auto machine =
                aeridon::sim::parseMachine(forceBitsMachine(seed, withSensor), error);
            if (!machine) {
                std::fprintf(stderr, "the seed machine %s does not parse: %s\n", seed.name,
                             error.c_str());
                return 1;
            }
            if (withSensor) {
                writeFollowCases(root / "hostile_smc", seed.name, *machine);
            } else {
                writeHostileCases(root / "hostile_smc", seed.name, *machine);
                writeHandBackAbsenceCases(root / "hostile_smc", seed.name, *machine, false);
                writeReadOnlyCases(root / "hostile_smc", seed.name, *machine);
            }
        }
    }
    for (const FollowMachineSeed& seed : followMachineSeeds()) {
        std::string error;
        const auto machine = aeridon::sim::parseMachine(seed.machine, error);
        if (!machine) {
            std::fprintf(stderr, "the seed machine %s does not parse: %s\n", seed.name,
                         error.c_str());
            return 1;
        }
        const auto bytes =
            aeridon::fuzz::encodeFollowCase(*machine, seed.settings, {SIGTERM, 60'000'000});
        write(root / "hostile_smc" / seed.name, bytes.data(), bytes.size());
    }
    int index = 0;
    for (const auto& args : seedArguments) {
        std::string text;
        for (std::size_t i = 0; i < args.size(); ++i) {
            text += (i == 0 ? "" : std::string(1, '\0')) + args[i];
        }
        char name[32];
        std::snprintf(name, sizeof name, "args-%02d", index++);
        write(root / "command_line" / name, text);
    }
    return 0;
}
