// The machine-file parser on arbitrary bytes: either a machine that keeps the schema's promises
// or one error line, never a crash.

#include "sim/machine.h"
#include "sim/state_file.h"
#include "support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aeridon::fuzz {
namespace {

bool fourPrintable(const std::string& text) {
    if (text.size() != 4) {
        return false;
    }
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

void checkMachine(const sim::Machine& machine, const std::string& text) {
    std::vector<std::string> names;
    for (const sim::SimKey& key : machine.keys) {
        if (!fourPrintable(key.name) || !fourPrintable(key.type)) {
            violation("a parsed key has a name and a type of four printable characters: " + text);
        }
        for (const std::string& name : names) {
            if (name == key.name) {
                violation("a parsed machine names " + name + " twice: " + text);
            }
        }
        names.push_back(key.name);
    }
    // The state the simulator would save for this machine must load back into it unchanged.
    sim::Machine reloaded = machine;
    std::string error;
    if (!sim::applyState(sim::formatState(machine), reloaded, error)) {
        violation("the machine's own state does not load: " + error + ": " + text);
    }
    if (sim::formatState(reloaded) != sim::formatState(machine)) {
        violation("the machine's own state changes it: " + text);
    }
}

} // namespace
} // namespace aeridon::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    aeridon::fuzz::keepReportsVisible();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aeridon;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto machine = sim::parseMachine(text, error);
    if (machine) {
        fuzz::checkMachine(*machine, text);
        return 0;
    }
    // The reason ends the line "aeridon: simulated machine <path>: <reason>".
    if (error.empty() || error.find_first_of("\n\r") != std::string::npos) {
        fuzz::violation("a rejected machine file gives one line of reason, not [" + error + "]");
    }
    return 0;
}
