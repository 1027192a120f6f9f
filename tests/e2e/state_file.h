// The state file that a run of the built tool leaves behind: the key values the next run of the
// simulated Mac starts from.
#pragma once

#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <string>

namespace aeridon::test {

// The value of `key` in the state file at `path`, as the file writes it ("01", "00 00 fa 44"),
// or "(no state for <key>)" when the file, or the key in it, is missing.
inline std::string stateOf(const std::string& path, const std::string& key) {
    const auto state = nlohmann::json::parse(readFile(path), nullptr, false);
    if (!state.is_object() || !state.contains("keys") || !state["keys"].contains(key)) {
        return "(no state for " + key + ")";
    }
    return state["keys"][key].get<std::string>();
}

} // namespace aeridon::test
