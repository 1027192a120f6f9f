// The machine files shipped in sim/machines/, for the tests that go through every one.
#pragma once

#include "sim/machine.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aeridon::test {

// The file names ("m3.json"), in name order.
inline std::vector<std::string> shippedMachines() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("sim/machines"))) {
        if (entry.path().extension() == ".json") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A test name for a shipped file: "intel_t2_2018" for "intel-t2-2018.json".
inline std::string shippedMachineTestName(const std::string& file) {
    std::string name = file.substr(0, file.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The machine of a shipped file ("m3.json"); a file that does not parse fails the test.
inline sim::Machine shippedMachine(const std::string& file) {
    std::string error;
    std::optional<sim::Machine> machine =
        sim::parseMachine(readFile(sourcePath("sim/machines/" + file)), error);
    EXPECT_TRUE(machine.has_value()) << file << ": " << error;
    return machine.value_or(sim::Machine{});
}

} // namespace aeridon::test
