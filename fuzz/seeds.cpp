// Writes the seed corpus of every fuzz target into the folder given as the only argument, one
// sub-folder per target: the machine files of sim/machines/ as they are (machine_file), their
// state files behind the byte that picks the machine (state_file), each machine with set-percent
// and auto as hostile cases, and set-percent stopped by each stop signal (hostile_smc), the same
// for a few Macs with force bits that answer otherwise than the shipped one (hostile_smc), and
// the argument lists that the usage rules single out (command_line).

#include "hostile_case.h"
#include "sim/machine.h"
#include "sim/state_file.h"
#include "support.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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
// key, target "Tg").
std::string forceBitsMachine(const ForceBitsSeed& seed) {
    const auto key = [](const std::string& name, const char* type, const char* value,
                        const char* write = "ok") {
        return R"({"key": ")" + name + R"(", "type": ")" + type + R"(", "value": ")" + value +
               R"(", "write": ")" + write + R"("})";
    };
    std::string keys = key("FNum", "ui8 ", seed.fans == 1 ? "01" : "02") + ", " +
                       key("FS! ", "ui16", seed.mask, seed.forceBitsWrite);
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
    }
    for (const ForceBitsSeed& seed : forceBitsSeeds) {
        std::string error;
        const auto machine = aeridon::sim::parseMachine(forceBitsMachine(seed), error);
        if (!machine) {
            std::fprintf(stderr, "the seed machine %s does not parse: %s\n", seed.name,
                         error.c_str());
            return 1;
        }
        writeHostileCases(root / "hostile_smc", seed.name, *machine);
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
