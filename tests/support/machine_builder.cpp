/*
 * Assembles a simulated machine through chained calls that each change machine_ and return the
 * builder. Some settings belong to the whole machine; the others go to one key, the one named by
 * current_, which key() and on() select. A per-key setting therefore has to follow the call that
 * adds or selects its key. Mistakes in a chain are reported as non-fatal test failures, so
 * building carries on after them.
 */
#include "support/machine_builder.h"

#include "sim/simulated_smc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace aeridon::test {

// The index is written in decimal, so fan 0 with "md" gives "F0md", while fan 10 takes two digits
// and leaves room for one suffix character in a four-character key.
std::string fanKey(int fan, std::string_view suffix) {
    // Built by appending: "F" + std::to_string(...) draws a false -Wrestrict from GCC 12 at -O3.
    std::string name = "F";
    name += std::to_string(fan);
    name += suffix;
    return name;
}

// For 2000 RPM, flt gives 00 00 fa 44 and fpe2 gives 1f 40, which is 2000 times 4, high byte
// first.
Bytes speedBytes(Coding coding, double rpm) {
    return coding == Coding::flt ? floatBytes(static_cast<float>(rpm)) : fpe2Bytes(rpm);
}

MachineBuilder& MachineBuilder::model(std::string model) {
    machine_.model = std::move(model);
    return *this;
}

MachineBuilder& MachineBuilder::noModel() {
    machine_.model.reset();
    return *this;
}

MachineBuilder& MachineBuilder::modelNul(bool withNul) {
    machine_.modelNul = withNul;
    return *this;
}

MachineBuilder& MachineBuilder::modelFailures(std::vector<std::uint32_t> lookups) {
    machine_.modelFailures = std::move(lookups);
    return *this;
}

MachineBuilder& MachineBuilder::open(sim::OpenBehaviour behaviour) {
    machine_.open = behaviour;
    return *this;
}

MachineBuilder& MachineBuilder::index(sim::Answer answer) {
    machine_.index = answer;
    return *this;
}

MachineBuilder& MachineBuilder::key(std::string_view name, std::string_view type,
                                    const Bytes& value) {
    EXPECT_EQ(machine_.findKey(name), nullptr) << "the machine has " << name << " already";
    EXPECT_LE(value.size(), sim::keyValueCapacity) << name;
    sim::SimKey key;
    key.name = name;
    key.type = type;
    // The expectation above does not stop the test, so the copy is capped to stay within the key's
    // fixed storage.
    std::copy_n(value.begin(), std::min(value.size(), sim::keyValueCapacity), key.value.begin());
    key.fileValue = key.value;
    // The reported size starts as the length given, 0 for an empty value. A following size() can
    // make it differ from the stored bytes, as tests of odd sizes need.
    key.size = static_cast<std::uint32_t>(value.size());
    machine_.keys.push_back(std::move(key));
    current_ = name;
    return *this;
}

MachineBuilder& MachineBuilder::on(std::string_view name) {
    EXPECT_NE(machine_.findKey(name), nullptr) << "the machine has no " << name;
    current_ = name;
    return *this;
}

// Looks the key up by name on each call, so no pointer into machine_.keys is held while key()
// appends to it.
sim::SimKey& MachineBuilder::current() {
    sim::SimKey* key = machine_.findKey(current_);
    if (key == nullptr) {
        ADD_FAILURE() << "a key setting with no key to apply it to";
        // A reference must be returned even after the failure, so the setting lands in a throwaway
        // key and leaves the machine unchanged.
        static sim::SimKey scratch;
        return scratch;
    }
    return *key;
}

MachineBuilder& MachineBuilder::size(std::uint32_t size) {
    current().size = size;
    return *this;
}

MachineBuilder& MachineBuilder::info(sim::Answer answer) {
    current().info = answer;
    return *this;
}

MachineBuilder& MachineBuilder::read(sim::Answer answer) {
    current().read = answer;
    return *this;
}

// Sets the answer and its result byte together, so no separate info(refuse) is needed; a later
// info() changes the answer but keeps the byte.
MachineBuilder& MachineBuilder::refuseInfoWith(std::uint8_t result) {
    current().info = sim::Answer::refuse;
    current().infoRefusal = result;
    return *this;
}

MachineBuilder& MachineBuilder::refuseReadsWith(std::uint8_t result) {
    current().read = sim::Answer::refuse;
    current().readRefusal = result;
    return *this;
}

MachineBuilder& MachineBuilder::write(sim::Answer answer) {
    current().write = answer;
    return *this;
}

MachineBuilder& MachineBuilder::refuseWrites(std::uint32_t count) {
    current().refuseWrites = count;
    return *this;
}

MachineBuilder& MachineBuilder::present(sim::Presence presence) {
    current().present = presence;
    return *this;
}

MachineBuilder& MachineBuilder::replyDataSize(std::uint32_t size) {
    current().replyDataSize = size;
    return *this;
}

MachineBuilder& MachineBuilder::absentCalls(std::vector<std::uint32_t> requests) {
    current().absentCalls = std::move(requests);
    return *this;
}

MachineBuilder& MachineBuilder::refusedCalls(std::vector<std::uint32_t> requests) {
    current().refusedCalls = std::move(requests);
    return *this;
}

MachineBuilder& MachineBuilder::failedCalls(std::vector<std::uint32_t> requests) {
    current().failedCalls = std::move(requests);
    return *this;
}

MachineBuilder& MachineBuilder::fanCount(std::uint8_t count) {
    return key("FNum", "ui8 ", {count});
}

MachineBuilder& MachineBuilder::keyCount(std::uint32_t count) {
    // The count is stored high byte first: 258 becomes 00 00 01 02.
    return key(sim::keyCountName, "ui32",
               {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}

MachineBuilder& MachineBuilder::unlockSwitch() {
    return key("Ftst", "ui8 ", {0});
}

// Adds the fan's keys through key(), so the last one added becomes current: a per-key setting
// right after fan() applies to the target key, or to the mode key if the target suffix is empty.
MachineBuilder& MachineBuilder::fan(int index, const Fan& fan) {
    const std::string type = fan.coding == Coding::flt ? "flt " : "fpe2";
    const auto add = [&](const std::string& suffix, std::string_view keyType, const Bytes& value) {
        // An empty suffix leaves that key out, which is how a fan without a mode or target key is
        // described.
        if (!suffix.empty()) {
            key(fanKey(index, suffix), keyType, value);
        }
    };
    add(fan.actualSuffix, type, speedBytes(fan.coding, fan.idle));
    add(fan.minimumSuffix, type, speedBytes(fan.coding, fan.minimum));
    add(fan.maximumSuffix, type, speedBytes(fan.coding, fan.maximum));
    add(fan.modeSuffix, "ui8 ", {0});
    add(fan.targetSuffix, type, speedBytes(fan.coding, 0));
    return *this;
}

// Only names "Ftst" as the unlock key; the key itself is added by unlockSwitch() or key().
MachineBuilder& MachineBuilder::thermalManager(std::uint32_t settleMs, std::uint8_t systemMode) {
    machine_.thermalManager =
        sim::ThermalManager{.unlockKey = "Ftst", .settleMs = settleMs, .systemMode = systemMode};
    return *this;
}

MachineBuilder& MachineBuilder::thermal(sim::ThermalModel model) {
    machine_.thermal = std::move(model);
    return *this;
}

MachineBuilder& MachineBuilder::automatic(sim::AutomaticControl control) {
    machine_.automatic = control;
    return *this;
}

} // namespace aeridon::test
