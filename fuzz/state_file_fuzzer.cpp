// The state-file parser on arbitrary bytes: the first byte picks one of the shipped machines,
// the rest is the state text applied to it. Either the state loads, and then saving and loading
// it again changes nothing, or there is one error line; never a crash.

#include "sim/machine.h"
#include "sim/state_file.h"
#include "support.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    aeridon::fuzz::keepReportsVisible();
    if (aeridon::fuzz::shippedMachines().empty()) {
        aeridon::fuzz::violation("sim/machines/ holds no machine file");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aeridon;
    if (size == 0) {
        return 0;
    }
    const auto& machines = fuzz::shippedMachines();
    const fuzz::ShippedMachine& shipped = machines[data[0] % machines.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    sim::Machine machine = shipped.machine;
    std::string error;
    if (!sim::applyState(text, machine, error)) {
        if (error.empty() || error.find_first_of("\n\r") != std::string::npos) {
            fuzz::violation(shipped.name + ": a rejected state gives one line of reason, not [" +
                            error + "]");
        }
        return 0;
    }
    const std::string saved = sim::formatState(machine);
    sim::Machine again = shipped.machine;
    if (!sim::applyState(saved, again, error) || sim::formatState(again) != saved) {
        fuzz::violation(shipped.name + ": a loaded state does not survive saving: " + text);
    }
    for (std::size_t k = 0; k < machine.keys.size(); ++k) {
        if (machine.keys[k].name != shipped.machine.keys[k].name ||
            machine.keys[k].size != shipped.machine.keys[k].size ||
            machine.keys[k].type != shipped.machine.keys[k].type) {
            fuzz::violation(shipped.name + ": a state changes more than values: " + text);
        }
    }
    return 0;
}
