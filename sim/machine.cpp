/*
 * Turns the JSON text of a machine file into a checked Machine and writes a Machine back as such
 * text. parseMachine hands the parsed JSON to readMachine, which calls one reader for each part
 * and then checks what ties the parts together. The readers share one convention: they fill an
 * output reference and return false at the first problem, whose place and reason a SchemaError
 * carries up to the caller. Sections are read in dependency order: keys before the thermal section
 * that names them, and that section before the automatic control that needs it. formatMachine goes
 * the other way and leaves out most settings that still have their default.
 */
#include "sim/machine.h"

#include "sim/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <tuple>

namespace aeridon::sim {
namespace {

using nlohmann::json;

// The names of answers and presences, as machine files spell them.
constexpr std::pair<std::string_view, Answer> answerNames[] = {{"ok", Answer::ok},
                                                               {"refuse", Answer::refuse},
                                                               {"fail", Answer::fail},
                                                               {"ignore", Answer::ignore}};
constexpr std::pair<std::string_view, Presence> presenceNames[] = {
    {"always", Presence::always}, {"locked", Presence::locked}, {"unlocked", Presence::unlocked}};
// The order of the entries is also the order in which readChoice lists the names in its error
// message.
constexpr std::pair<std::string_view, OpenBehaviour> openNames[] = {
    {"ok", OpenBehaviour::ok},
    {"no_service", OpenBehaviour::noService},
    {"lookup_fails", OpenBehaviour::lookupFails},
    {"refused", OpenBehaviour::refused}};

// The reverse of readChoice, for writing a value back. A value that the table lacks gives an empty
// string, which no reader here would accept, so a new enumerator needs its row in the table.
template <typename Choice, std::size_t N>
std::string nameOf(const std::pair<std::string_view, Choice> (&names)[N], Choice choice) {
    for (const auto& [name, value] : names) {
        if (value == choice) {
            return std::string(name);
        }
    }
    return "";
}

// Collects the first schema error and where it was found.
struct SchemaError {
    std::string message;
    // Returns false whatever it is given, so that a reader can record the problem and give up in
    // one statement, "return error.fail(...)". A second call would overwrite the first message,
    // which is why readers stop at once.
    bool fail(std::string where, std::string_view what) {
        message = std::move(where) + ": " + std::string(what);
        return false;
    }
};

// Refuses a misspelt field instead of silently ignoring it. `object` must already be known to be a
// JSON object. Its members come in name order, so of several unknown fields the alphabetically
// first is reported, not the first in the file.
bool onlyFields(const json& object, std::initializer_list<std::string_view> allowed,
                const std::string& where, SchemaError& error) {
    for (const auto& [name, value] : object.items()) {
        bool known = false;
        for (std::string_view field : allowed) {
            known = known || name == field;
        }
        if (!known) {
            const std::string field = escapeControlCharacters(name);
            // At the top level `where` is empty and the field stands alone; deeper down the path
            // is joined with a dot, as in "keys[3].colour". The name comes straight from the file,
            // hence the escaping above.
            return error.fail(where.empty() ? field : where + "." + field, "unknown field");
        }
    }
    return true;
}

bool readFourChars(const json& value, const std::string& where, std::string& out,
                   SchemaError& error) {
    if (!value.is_string()) {
        return error.fail(where, "must be a text");
    }
    const auto& text = value.get_ref<const std::string&>();
    // The size counts bytes, not letters, so a text with an accented letter in UTF-8 may look like
    // four characters and still fail here or in the check below.
    if (text.size() != 4) {
        return error.fail(where, "must be exactly four characters");
    }
    for (char c : text) {
        // Where char is signed, a byte above 0x7F is negative and is caught by the first
        // comparison; where it is unsigned, the second one catches it.
        if (c < 0x20 || c > 0x7E) {
            return error.fail(where, "must be printable ASCII");
        }
    }
    out = text;
    return true;
}

bool readUnsigned(const json& value, const std::string& where, std::uint64_t max,
                  std::uint64_t& out, SchemaError& error) {
    // The JSON library marks only whole numbers without a minus sign as unsigned, so -1, 2.0 and
    // "2" are all refused. The type test must come first, since the value is only meaningful once
    // it has passed. `out` keeps its old value on failure.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        return error.fail(where, "must be a whole number from 0 to " + std::to_string(max));
    }
    out = value.get<std::uint64_t>();
    return true;
}

bool readFlag(const json& value, const std::string& where, bool& out, SchemaError& error) {
    if (!value.is_boolean()) {
        return error.fail(where, "must be true or false");
    }
    out = value.get<bool>();
    return true;
}

// Reads calls counted from 1, such as [2, 5], each named once.
bool readCallList(const json& value, const std::string& where, std::vector<std::uint32_t>& out,
                  SchemaError& error) {
    if (!value.is_array()) {
        return error.fail(where, "must be an array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const json& item = value[i];
        // Anything that is not an unsigned number becomes 0, which is no valid call number, so one
        // test below refuses wrong types and a literal 0 alike.
        const std::uint64_t call = item.is_number_unsigned() ? item.get<std::uint64_t>() : 0;
        if (call == 0 || call > UINT32_MAX) {
            return error.fail(at, "must be a whole number from 1 to 4294967295");
        }
        // Compares with the calls accepted so far, which works because callers pass a list that
        // starts out empty. For [2, 5, 2] the third item fails as "[2] names call 2 a second
        // time", with the field's path in front.
        if (std::find(out.begin(), out.end(), call) != out.end()) {
            return error.fail(at, "names call " + std::to_string(call) + " a second time");
        }
        out.push_back(static_cast<std::uint32_t>(call));
    }
    return true;
}

// Reads a text that names one of `choices` into `out`; any other value is refused with the
// list of names ("must be a, b or c").
template <typename Choice>
bool readChoice(const json& value, const std::string& where,
                std::span<const std::pair<std::string_view, Choice>> choices, Choice& out,
                SchemaError& error) {
    // The list of names is built up while the search runs and is used only if nothing matches. A
    // value that is not a text matches no name and so ends in the same message.
    std::string names;
    std::size_t listed = 0;
    for (const auto& [name, choice] : choices) {
        if (value.is_string() && value.get_ref<const std::string&>() == name) {
            out = choice;
            return true;
        }
        // The first name gets no separator, the last gets " or " and the others a comma. The four
        // open names thus give "ok, no_service, lookup_fails or refused".
        names += std::string(listed == 0                    ? ""
                             : listed + 1 == choices.size() ? " or "
                                                            : ", ") +
                 std::string(name);
        ++listed;
    }
    return error.fail(where, "must be " + names);
}

bool readAnswer(const json& value, const std::string& where, bool forWrites, Answer& out,
                SchemaError& error) {
    // "ignore" is the last name, and only writes can be ignored.
    const std::span<const std::pair<std::string_view, Answer>> names(answerNames);
    // Dropping the last name both refuses "ignore" and keeps it out of the message, which then
    // reads "must be ok, refuse or fail". A new row in answerNames must therefore go before
    // "ignore".
    return readChoice(value, where, forWrites ? names : names.first(names.size() - 1), out, error);
}

// The answer to key information or reads: a name, or the result byte of a refusal (any but 0,
// which is success), as an SMC that turned the request down with a result of its own gave it.
bool readRequestAnswer(const json& value, const std::string& where, Answer& out,
                       std::uint8_t& refusal, SchemaError& error) {
    // A number outside 1 to 255 is not refused here: it falls through to readAnswer, which turns
    // it down because it is not a text.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 &&
        value.get<std::uint64_t>() <= UINT8_MAX) {
        out = Answer::refuse;
        refusal = static_cast<std::uint8_t>(value.get<std::uint64_t>());
        return true;
    }
    // readAnswer's own message would list only the names and hide that a number is allowed too, so
    // it is dropped for the fuller one below.
    SchemaError ignored;
    if (!readAnswer(value, where, false, out, ignored)) {
        return error.fail(where, "must be ok, refuse, fail or a result from 1 to 255");
    }
    return true;
}

// A request answer as readRequestAnswer reads it: the result byte of a refusal whose result is
// not the default one, else its name.
nlohmann::ordered_json requestAnswerJson(Answer answer, std::uint8_t refusal) {
    if (answer == Answer::refuse && refusal != defaultRefusal) {
        return refusal;
    }
    return nameOf(answerNames, answer);
}

// Fills `key` from one entry of the keys array. Fields that are absent leave the defaults of
// SimKey, apart from the size, which then follows from the value. On failure the key may be half
// filled, and the caller discards it.
bool readKey(const json& entry, const std::string& where, SimKey& key, SchemaError& error) {
    if (!entry.is_object()) {
        return error.fail(where, "must be an object");
    }
    if (!onlyFields(entry,
                    {"key", "type", "value", "size", "info", "read", "write", "refuse_writes",
                     "present", "reply_data_size", "absent_calls", "refused_calls", "failed_calls"},
                    where, error)) {
        return false;
    }
    // These two answers are read ahead of key and type because the answer to key information
    // decides whether the type may be missing.
    for (auto [field, answer, refusal] : {std::tuple{"info", &key.info, &key.infoRefusal},
                                          std::tuple{"read", &key.read, &key.readRefusal}}) {
        if (entry.contains(field) &&
            !readRequestAnswer(entry[field], where + "." + field, *answer, *refusal, error)) {
            return false;
        }
    }
    // A key whose key information the SMC turns down never told its type.
    const bool typeUnknown = key.info != Answer::ok;
    // The key name is required in either case. The lookups below rely on this test, since indexing
    // a constant JSON object with a field it lacks is undefined behaviour.
    if (!entry.contains("key") || (!entry.contains("type") && !typeUnknown)) {
        return error.fail(where, "needs both key and type");
    }
    if (!readFourChars(entry["key"], where + ".key", key.name, error) ||
        (entry.contains("type") &&
         !readFourChars(entry["type"], where + ".type", key.type, error))) {
        return false;
    }
    // Stays 0 when no value is given, so a key with neither value nor size has a size of 0.
    std::size_t valueLength = 0;
    if (entry.contains("value")) {
        const json& value = entry["value"];
        const auto bytes =
            value.is_string() ? parseHexBytes(value.get_ref<const std::string&>(), keyValueCapacity)
                              : std::nullopt;
        if (!bytes) {
            return error.fail(where + ".value", "must be 0 to 32 hex bytes");
        }
        std::copy(bytes->begin(), bytes->end(), key.value.begin());
        valueLength = bytes->size();
    }
    // Keeps the bytes as the file gave them, apart from `value`. formatMachine writes this copy,
    // so later changes to `value` do not show up in the text it produces.
    key.fileValue = key.value;
    // The length of the value is the size unless the file names another: "00 00 96 44" alone gives
    // 4, while the same value with "size": 6 gives 6. The size is not checked against the value
    // and may exceed what a key can hold.
    std::uint64_t number = valueLength;
    if (entry.contains("size") &&
        !readUnsigned(entry["size"], where + ".size", UINT32_MAX, number, error)) {
        return false;
    }
    key.size = static_cast<std::uint32_t>(number);
    if (entry.contains("write") &&
        !readAnswer(entry["write"], where + ".write", true, key.write, error)) {
        return false;
    }
    // `number` is shared by several optional fields and must be reset before each; otherwise a key
    // without refuse_writes would take its size as the count of refused writes.
    number = 0;
    if (entry.contains("refuse_writes") &&
        !readUnsigned(entry["refuse_writes"], where + ".refuse_writes", UINT32_MAX, number,
                      error)) {
        return false;
    }
    key.refuseWrites = static_cast<std::uint32_t>(number);
    // The span type is spelled out because template deduction does not convert an array to a span.
    // Whether a thermal_manager exists for "locked" and "unlocked" is not known yet; readMachine
    // checks that at the end.
    if (entry.contains("present") &&
        !readChoice(entry["present"], where + ".present",
                    std::span<const std::pair<std::string_view, Presence>>(presenceNames),
                    key.present, error)) {
        return false;
    }
    // A reply_data_size of 0 in the file cannot be told from an absent one, and formatMachine
    // writes neither.
    number = 0;
    if (entry.contains("reply_data_size") &&
        !readUnsigned(entry["reply_data_size"], where + ".reply_data_size", UINT32_MAX, number,
                      error)) {
        return false;
    }
    key.replyDataSize = static_cast<std::uint32_t>(number);
    // Repeats are looked for within one list only, so the same call may stand in two of the three
    // lists.
    for (const auto& [field, calls] : {std::pair{"absent_calls", &key.absentCalls},
                                       std::pair{"refused_calls", &key.refusedCalls},
                                       std::pair{"failed_calls", &key.failedCalls}}) {
        if (entry.contains(field) &&
            !readCallList(entry[field], where + "." + field, *calls, error)) {
            return false;
        }
    }
    return true;
}

// settle_ms and system_mode have to be given; unlock_key may be left out, and the manager then
// keeps the one it was constructed with.
bool readThermalManager(const json& entry, ThermalManager& manager, SchemaError& error) {
    const std::string where = "thermal_manager";
    if (!entry.is_object()) {
        return error.fail(where, "must be an object");
    }
    if (!onlyFields(entry, {"unlock_key", "settle_ms", "system_mode"}, where, error)) {
        return false;
    }
    if (!entry.contains("settle_ms") || !entry.contains("system_mode")) {
        return error.fail(where, "needs settle_ms and system_mode");
    }
    if (entry.contains("unlock_key") &&
        !readFourChars(entry["unlock_key"], where + ".unlock_key", manager.unlockKey, error)) {
        return false;
    }
    std::uint64_t settleMs = 0;
    std::uint64_t systemMode = 0;
    if (!readUnsigned(entry["settle_ms"], where + ".settle_ms", UINT32_MAX, settleMs, error) ||
        !readUnsigned(entry["system_mode"], where + ".system_mode", 255, systemMode, error)) {
        return false;
    }
    manager.settleMs = static_cast<std::uint32_t>(settleMs);
    manager.systemMode = static_cast<std::uint8_t>(systemMode);
    return true;
}

// How small a number of the thermal section may be.
enum class Least { any, zero, aboveZero };

bool readNumber(const json& value, const std::string& where, Least least, double& out,
                SchemaError& error) {
    // The type is tested before the conversion, since asking a JSON text for a double would throw.
    // Whole numbers pass as well as fractions.
    const bool finite = value.is_number() && std::isfinite(value.get<double>());
    const double number = finite ? value.get<double>() : 0;
    const bool fits =
        finite && (least == Least::any || (least == Least::zero ? number >= 0 : number > 0));
    if (!fits) {
        return error.fail(where, least == Least::any    ? "must be a number"
                                 : least == Least::zero ? "must be a number of at least 0"
                                                        : "must be a number above 0");
    }
    out = number;
    return true;
}

// The thermal section, after the keys: every sensor it drives must be a key of the machine
// whose coding the model can write.
bool readThermal(const json& entry, const Machine& machine, ThermalModel& model,
                 SchemaError& error) {
    const std::string where = "thermal";
    if (!entry.is_object()) {
        return error.fail(where, "must be an object");
    }
    // One list serves both checks below, as the fields allowed and as the fields required, so a
    // field added here becomes mandatory at once. The message that spells out the names has to be
    // extended by hand.
    const std::initializer_list<std::string_view> fields = {"ambient_c",
                                                            "idle_w",
                                                            "heat_capacity_j_per_c",
                                                            "conductance_w_per_c",
                                                            "conductance_per_krpm_w_per_c",
                                                            "sensors"};
    if (!onlyFields(entry, fields, where, error)) {
        return false;
    }
    for (std::string_view field : fields) {
        if (!entry.contains(field)) {
            return error.fail(where, "needs ambient_c, idle_w, heat_capacity_j_per_c, "
                                     "conductance_w_per_c, conductance_per_krpm_w_per_c and "
                                     "sensors");
        }
    }
    // Pairs each number with its lower bound and its place in the model. The heat capacity and
    // both conductances must be above 0, idle power may be 0, and the ambient temperature may be
    // negative.
    const std::pair<const char*, std::pair<Least, double*>> numbers[] = {
        {"ambient_c", {Least::any, &model.ambientC}},
        {"idle_w", {Least::zero, &model.idleW}},
        {"heat_capacity_j_per_c", {Least::aboveZero, &model.heatCapacityJPerC}},
        {"conductance_w_per_c", {Least::aboveZero, &model.conductanceWPerC}},
        {"conductance_per_krpm_w_per_c", {Least::aboveZero, &model.conductancePerKrpmWPerC}}};
    for (const auto& [field, target] : numbers) {
        if (!readNumber(entry[field], where + "." + field, target.first, *target.second, error)) {
            return false;
        }
    }
    const json& sensors = entry["sensors"];
    if (!sensors.is_object()) {
        return error.fail(where + ".sensors", "must be an object");
    }
    // Each member maps a key's name to an offset in degrees Celsius, which may be negative. An
    // empty object is accepted and drives no sensor.
    for (const auto& [name, offset] : sensors.items()) {
        const std::string at = where + ".sensors." + escapeControlCharacters(name);
        const SimKey* key = machine.findKey(name);
        if (key == nullptr) {
            return error.fail(at, "the machine has no such key");
        }
        // A type without a known sensor coding has 0 bytes here. It is tested separately because a
        // key of size 0 would otherwise equal that 0 and pass.
        if (sensorBytes(key->type) == 0 || key->size != sensorBytes(key->type)) {
            return error.fail(at, "must be a \"flt \" key of 4 bytes or an \"sp78\" key of 2 "
                                  "bytes");
        }
        double celsius = 0;
        if (!readNumber(offset, at, Least::any, celsius, error)) {
            return false;
        }
        // Offsets are stored by name, not by pointer, so they stay valid when the machine and its
        // keys are moved or copied.
        model.sensorOffsetsC[name] = celsius;
    }
    return true;
}

// The word that stands for each fan's own minimum as the idle speed of the automatic section.
constexpr std::string_view fanMinimumWord = "minimum";

bool readAutomatic(const json& entry, AutomaticControl& control, SchemaError& error) {
    const std::string where = "automatic";
    if (!entry.is_object()) {
        return error.fail(where, "must be an object");
    }
    if (!onlyFields(entry, {"idle_rpm", "start_c", "full_c", "slew_rpm_per_s", "reclaim_ms"}, where,
                    error)) {
        return false;
    }
    if (!entry.contains("idle_rpm") || !entry.contains("start_c") || !entry.contains("full_c")) {
        return error.fail(where, "needs idle_rpm, start_c and full_c");
    }
    const json& idle = entry["idle_rpm"];
    // The word leaves idleRpm unset, and that is how the rest of the program can tell "each fan's
    // minimum" from a number; an idle speed of 0 is a setting of its own.
    if (!(idle.is_string() && idle.get_ref<const std::string&>() == fanMinimumWord)) {
        double rpm = 0;
        // The message of readNumber does not mention the word "minimum", so it is replaced by one
        // that names both choices.
        SchemaError ignored;
        if (!readNumber(idle, where + ".idle_rpm", Least::zero, rpm, ignored)) {
            return error.fail(where + ".idle_rpm", "must be a number of at least 0, or minimum");
        }
        control.idleRpm = rpm;
    }
    if (!readNumber(entry["start_c"], where + ".start_c", Least::any, control.startC, error) ||
        !readNumber(entry["full_c"], where + ".full_c", Least::any, control.fullC, error)) {
        return false;
    }
    // Equal temperatures are refused too: start_c 60 with full_c 60 fails, 60 with 60.5 passes.
    // The error is placed at full_c although either field may be the wrong one.
    if (control.fullC <= control.startC) {
        return error.fail(where + ".full_c", "must be above start_c");
    }
    if (entry.contains("slew_rpm_per_s")) {
        double slew = 0;
        if (!readNumber(entry["slew_rpm_per_s"], where + ".slew_rpm_per_s", Least::aboveZero, slew,
                        error)) {
            return false;
        }
        control.slewRpmPerS = slew;
    }
    // Once given, even a 0 is kept as a set value, unlike an absent field, and formatMachine
    // writes it back.
    if (entry.contains("reclaim_ms")) {
        std::uint64_t reclaimMs = 0;
        if (!readUnsigned(entry["reclaim_ms"], where + ".reclaim_ms", UINT32_MAX, reclaimMs,
                          error)) {
            return false;
        }
        control.reclaimMs = static_cast<std::uint32_t>(reclaimMs);
    }
    return true;
}

// Every field is optional, so an empty object is a valid machine without keys. The order of the
// sections matters: the checks further down use what the earlier ones stored in `machine`.
bool readMachine(const json& root, Machine& machine, SchemaError& error) {
    if (!root.is_object()) {
        return error.fail("machine", "must be a JSON object");
    }
    if (!onlyFields(root,
                    {"about", "model", "model_nul", "model_failures", "open", "keys",
                     "thermal_manager", "thermal", "automatic", "writes_need_root", "index"},
                    "", error)) {
        return false;
    }
    // Free text for people who read the file. It is checked but not stored, so it is lost when the
    // machine is written out again.
    if (root.contains("about") && !root["about"].is_string()) {
        return error.fail("about", "must be a text");
    }
    if (root.contains("model")) {
        if (!root["model"].is_string()) {
            return error.fail("model", "must be a text");
        }
        machine.model = root["model"].get<std::string>();
    }
    if (root.contains("model_nul") &&
        !readFlag(root["model_nul"], "model_nul", machine.modelNul, error)) {
        return false;
    }
    if (root.contains("model_failures") &&
        !readCallList(root["model_failures"], "model_failures", machine.modelFailures, error)) {
        return false;
    }
    if (root.contains("open") &&
        !readChoice(root["open"], "open",
                    std::span<const std::pair<std::string_view, OpenBehaviour>>(openNames),
                    machine.open, error)) {
        return false;
    }
    if (root.contains("writes_need_root") &&
        !readFlag(root["writes_need_root"], "writes_need_root", machine.writesNeedRoot, error)) {
        return false;
    }
    if (root.contains("index") &&
        !readAnswer(root["index"], "index", false, machine.index, error)) {
        return false;
    }
    if (root.contains("keys")) {
        const json& keys = root["keys"];
        if (!keys.is_array()) {
            return error.fail("keys", "must be an array");
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string where = "keys[" + std::to_string(i) + "]";
            SimKey key;
            if (!readKey(keys[i], where, key, error)) {
                return false;
            }
            // Names must be unique because findKey returns the first match and would hide a second
            // key. The test has to come before the move below, which empties `key`.
            if (machine.findKey(key.name) != nullptr) {
                return error.fail(where + ".key", "names " + key.name + " a second time");
            }
            machine.keys.push_back(std::move(key));
        }
    }
    if (root.contains("thermal_manager")) {
        ThermalManager manager;
        if (!readThermalManager(root["thermal_manager"], manager, error)) {
            return false;
        }
        machine.thermalManager = manager;
    }
    if (root.contains("thermal")) {
        ThermalModel model;
        // Needs machine.keys to be complete, since each sensor is looked up among them.
        if (!readThermal(root["thermal"], machine, model, error)) {
            return false;
        }
        machine.thermal = std::move(model);
    }
    if (root.contains("automatic")) {
        AutomaticControl control;
        if (!readAutomatic(root["automatic"], control, error)) {
            return false;
        }
        // Without a die there is no temperature for the system to follow.
        if (!machine.thermal) {
            return error.fail("automatic", "needs a thermal section");
        }
        machine.automatic = control;
    }
    // This can only run here, since the keys are read before the thermal_manager. Entries were
    // added in file order, so the index still matches the place in the file.
    for (std::size_t i = 0; i < machine.keys.size(); ++i) {
        if (machine.keys[i].present != Presence::always && !machine.thermalManager) {
            return error.fail("keys[" + std::to_string(i) + "].present",
                              "locked and unlocked need a thermal_manager");
        }
    }
    return true;
}

} // namespace

// A linear search for the exact name. The pointer refers into the keys vector and is invalid once
// a key is added or removed. Null means that there is no such key.
SimKey* Machine::findKey(std::string_view name) {
    for (SimKey& key : keys) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

const SimKey* Machine::findKey(std::string_view name) const {
    // Borrows the other overload to keep a single search loop. That overload changes nothing, so
    // casting the const away modifies no constant object.
    return const_cast<Machine*>(this)->findKey(name);
}

// Gives either a complete machine or none: a half-read one is dropped. `error` holds the JSON
// parser's reason or a schema message with its path, such as "keys[2].size: must be a whole number
// from 0 to 4294967295".
std::optional<Machine> parseMachine(std::string_view text, std::string& error) {
    const std::optional<json> root = parseJson(text, error);
    if (!root) {
        return std::nullopt;
    }
    Machine machine;
    SchemaError schemaError;
    if (!readMachine(*root, machine, schemaError)) {
        error = schemaError.message;
        return std::nullopt;
    }
    return machine;
}

// The text is meant to be read by parseMachine again. Fields are left out where reading their
// absence gives the same value, so a changed default in Machine or SimKey needs the matching
// condition here changed too.
std::string formatMachine(const Machine& machine) {
    // The ordered variant keeps the fields in the order they are added below; the plain JSON type
    // would sort them by name.
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    if (machine.model) {
        root["model"] = *machine.model;
    }
    if (!machine.modelNul) {
        root["model_nul"] = false;
    }
    if (!machine.modelFailures.empty()) {
        root["model_failures"] = machine.modelFailures;
    }
    if (machine.open != OpenBehaviour::ok) {
        root["open"] = nameOf(openNames, machine.open);
    }
    if (machine.writesNeedRoot) {
        root["writes_need_root"] = true;
    }
    if (machine.index != Answer::ok) {
        root["index"] = nameOf(answerNames, machine.index);
    }
    root["keys"] = nlohmann::ordered_json::array();
    for (const SimKey& key : machine.keys) {
        nlohmann::ordered_json entry{{"key", key.name}};
        // A type read from a file has four characters, so an empty one means that the file gave
        // none, which readKey allows only when key information is not answered with ok.
        if (!key.type.empty()) {
            entry["type"] = key.type;
        }
        // Writes as many bytes as the size says, up to the capacity, and a size field only beyond
        // that. With a capacity of 32, size 4 gives four bytes and no size field, while size 40
        // gives 32 bytes and "size": 40. A two-byte value with size 4 comes out as four bytes,
        // which reads back to the same size.
        const std::size_t held = std::min<std::size_t>(key.size, keyValueCapacity);
        entry["value"] = formatHexBytes(key.fileValue.data(), held);
        if (key.size != held) {
            entry["size"] = key.size;
        }
        if (key.info != Answer::ok) {
            entry["info"] = requestAnswerJson(key.info, key.infoRefusal);
        }
        if (key.read != Answer::ok) {
            entry["read"] = requestAnswerJson(key.read, key.readRefusal);
        }
        if (key.write != Answer::ok) {
            entry["write"] = nameOf(answerNames, key.write);
        }
        if (key.refuseWrites > 0) {
            entry["refuse_writes"] = key.refuseWrites;
        }
        if (key.present != Presence::always) {
            entry["present"] = nameOf(presenceNames, key.present);
        }
        if (key.replyDataSize != 0) {
            entry["reply_data_size"] = key.replyDataSize;
        }
        if (!key.absentCalls.empty()) {
            entry["absent_calls"] = key.absentCalls;
        }
        if (!key.refusedCalls.empty()) {
            entry["refused_calls"] = key.refusedCalls;
        }
        if (!key.failedCalls.empty()) {
            entry["failed_calls"] = key.failedCalls;
        }
        root["keys"].push_back(std::move(entry));
    }
    if (machine.thermalManager) {
        root["thermal_manager"] = {{"unlock_key", machine.thermalManager->unlockKey},
                                   {"settle_ms", machine.thermalManager->settleMs},
                                   {"system_mode", machine.thermalManager->systemMode}};
    }
    if (machine.thermal) {
        const ThermalModel& model = *machine.thermal;
        nlohmann::ordered_json sensors = nlohmann::ordered_json::object();
        for (const auto& [name, offset] : model.sensorOffsetsC) {
            sensors[name] = offset;
        }
        root["thermal"] = {{"ambient_c", model.ambientC},
                           {"idle_w", model.idleW},
                           {"heat_capacity_j_per_c", model.heatCapacityJPerC},
                           {"conductance_w_per_c", model.conductanceWPerC},
                           {"conductance_per_krpm_w_per_c", model.conductancePerKrpmWPerC},
                           {"sensors", std::move(sensors)}};
    }
    if (machine.automatic) {
        const AutomaticControl& control = *machine.automatic;
        nlohmann::ordered_json automatic = nlohmann::ordered_json::object();
        if (control.idleRpm) {
            automatic["idle_rpm"] = *control.idleRpm;
        } else {
            // An unset idle speed has to be written as the word, because readAutomatic refuses a
            // section without idle_rpm.
            automatic["idle_rpm"] = fanMinimumWord;
        }
        automatic["start_c"] = control.startC;
        automatic["full_c"] = control.fullC;
        if (control.slewRpmPerS) {
            automatic["slew_rpm_per_s"] = *control.slewRpmPerS;
        }
        if (control.reclaimMs) {
            automatic["reclaim_ms"] = *control.reclaimMs;
        }
        root["automatic"] = std::move(automatic);
    }
    // The JSON library throws here if a text is not valid UTF-8 and writes a number that is not
    // finite as null, which readNumber would refuse. A Machine filled in by code has to avoid
    // both.
    return root.dump(2) + "\n";
}

} // namespace aeridon::sim
