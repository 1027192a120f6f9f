/*
 * Turns a machine's key values into JSON text and puts such text back into a machine. Both
 * directions share one identity, built from the model and a hash of the key layout: formatState
 * stores it, and applyState compares it before it changes a value. Nothing is kept between calls.
 */
#include "sim/state_file.h"

#include "sim/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace aeridon::sim {
namespace {

// What the "machine" field of a state made for `machine` holds.
nlohmann::ordered_json machineIdentity(const Machine& machine) {
    // A machine without a model gets an explicit null, so its state matches only machines that
    // also have none.
    return {{"model", machine.model ? nlohmann::ordered_json(*machine.model)
                                    : nlohmann::ordered_json(nullptr)},
            {"keys", machineFingerprint(machine)}};
}

// Whether `recorded` (a state's "machine" field) names `machine`. Compared as the saved text
// has it: a model that is not UTF-8 is saved with its stray bytes replaced.
bool madeFor(const nlohmann::json& recorded, const Machine& machine) {
    // Plain json sorts fields by name, as it did for `recorded`, so field order and spacing in the
    // file do not matter.
    return recorded.dump() == nlohmann::json(machineIdentity(machine))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string machineFingerprint(const Machine& machine) {
    std::vector<std::string> entries;
    for (const SimKey& key : machine.keys) {
        // A key F0Tg of type "flt " and size 4 gives "F0Tgflt 4;".
        entries.push_back(key.name + key.type + std::to_string(key.size) + ";");
    }
    // Makes the hash independent of the order in which the machine lists its keys.
    std::sort(entries.begin(), entries.end());
    std::uint64_t hash = 0xcbf29ce484222325u; // FNV-1a, 64 bits
    for (const std::string& entry : entries) {
        for (char c : entry) {
            // Where char is signed, a byte above 0x7F would otherwise be sign-extended and change
            // the hash's high bits too.
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3u;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool applyState(std::string_view text, Machine& machine, std::string& error) {
    using nlohmann::json;
    const std::optional<json> parsed = parseJson(text, error);
    if (!parsed) {
        return false;
    }
    const json& root = *parsed;
    const bool hasMachine = root.is_object() && root.contains("machine");
    // The exact count refuses unknown fields: with "machine" present, a third field fails.
    if (!root.is_object() || root.size() != (hasMachine ? 2u : 1u) || !root.contains("keys") ||
        !root["keys"].is_object()) {
        error = "must be an object with keys, an object, and optionally machine";
        return false;
    }
    // Before the keys: another machine's keys are no concern of this one.
    if (hasMachine && !madeFor(root["machine"], machine)) {
        error = "made for another machine";
        return false;
    }
    for (const auto& [name, value] : root["keys"].items()) {
        SimKey* key = machine.findKey(name);
        if (key == nullptr) {
            error = "keys." + escapeControlCharacters(name) + ": the machine has no such key";
            return false;
        }
        // A value that is not a string ends in the same error as bad hex.
        const auto bytes =
            value.is_string() ? parseHexBytes(value.get_ref<const std::string&>(), keyValueCapacity)
                              : std::nullopt;
        if (!bytes) {
            error = "keys." + escapeControlCharacters(name) + ": must be 0 to 32 hex bytes";
            return false;
        }
        // A short value must not keep old bytes behind it: "01" over 05 06 leaves 01 00.
        key->value.fill(0);
        std::copy(bytes->begin(), bytes->end(), key->value.begin());
    }
    return true;
}

std::string formatState(const Machine& machine) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const SimKey& key : machine.keys) {
        // A key may declare more bytes than its value array holds; the read stops at the array's
        // end.
        const std::size_t held = std::min<std::size_t>(key.size, keyValueCapacity);
        keys[key.name] = formatHexBytes(key.value.data(), held);
    }
    // Replacing stray bytes keeps dump from throwing on text that is not UTF-8, and madeFor does
    // the same, so the saved model still matches.
    return nlohmann::ordered_json{{"machine", machineIdentity(machine)}, {"keys", keys}}.dump(
               2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

} // namespace aeridon::sim
