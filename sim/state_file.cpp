#include "sim/state_file.h"

#include "sim/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace aeridon::sim {

bool applyState(std::string_view text, Machine& machine, std::string& error) {
    using nlohmann::json;
    const std::optional<json> parsed = parseJson(text, error);
    if (!parsed) {
        return false;
    }
    const json& root = *parsed;
    if (!root.is_object() || root.size() != 1 || !root.contains("keys") ||
        !root["keys"].is_object()) {
        error = "must be an object with one field, keys, an object";
        return false;
    }
    for (const auto& [name, value] : root["keys"].items()) {
        SimKey* key = machine.findKey(name);
        if (key == nullptr) {
            error = "keys." + escapeControlCharacters(name) + ": the machine has no such key";
            return false;
        }
        const auto bytes =
            value.is_string() ? parseHexBytes(value.get_ref<const std::string&>(), keyValueCapacity)
                              : std::nullopt;
        if (!bytes) {
            error = "keys." + escapeControlCharacters(name) + ": must be 0 to 32 hex bytes";
            return false;
        }
        key->value.fill(0);
        std::copy(bytes->begin(), bytes->end(), key->value.begin());
    }
    return true;
}

std::string formatState(const Machine& machine) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const SimKey& key : machine.keys) {
        const std::size_t held = std::min<std::size_t>(key.size, keyValueCapacity);
        keys[key.name] = formatHexBytes(key.value.data(), held);
    }
    return nlohmann::ordered_json{{"keys", keys}}.dump(2) + "\n";
}

} // namespace aeridon::sim
