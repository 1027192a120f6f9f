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

// Whether `machine` has fans: byte 0 of its fan count is above 0. A Mac without fans cannot do
// what a test of every Mac with fans checks; its own tests check what it does instead.
inline bool hasFans(const sim::Machine& machine) {
    const sim::SimKey* count = machine.findKey("FNum");
    return count != nullptr && count->size > 0 && count->value[0] > 0;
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

// The shipped files whose machines have fans, in name order.
inline std::vector<std::string> shippedMachinesWithFans() {
    std::vector<std::string> names;
    for (const std::string& name : shippedMachines()) {
        if (hasFans(shippedMachine(name))) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace aeridon::test
