// Shared scaffolding of the fan tests: a simulated machine with an open SMC on it, small machine
// files written inline, and the request sequences that the fan code is expected to send.
#pragma once

#include "sim/simulator.h"
#include "smc/smc.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::test {

// A machine installed with the virtual clock and an SMC opened on it, as the tool holds it.
class FanSession {
  public:
    explicit FanSession(std::string_view machineJson) : simulator_(installMachine(machineJson)) {
        EXPECT_TRUE(smc.open());
    }

    std::vector<std::string> ops() const { return smcOperations(simulator_); }
    std::uint64_t pauseUs() const { return totalPauseUs(simulator_); }
    const sim::SimKey& key(std::string_view name) const {
        const sim::SimKey* found = simulator_.machine()->findKey(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    SMC smc;

  private:
    sim::Simulator& simulator_;
};

// A machine file holding just `keys` (the text inside the "keys" array) and, optionally, more
// top-level fields such as `"thermal_manager": {...}`.
inline std::string machineWith(std::string_view keys, std::string_view moreFields = "") {
    std::string json = R"({"keys": [)" + std::string(keys) + "]";
    if (!moreFields.empty()) {
        json += ", " + std::string(moreFields);
    }
    return json + "}";
}

// The SMC's little-endian float bytes of `value` as machine-file hex, e.g. "00 00 96 44".
inline std::string floatHex(float value) {
    const auto pattern = std::bit_cast<std::uint32_t>(value);
    char text[12];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", pattern & 0xFF, (pattern >> 8) & 0xFF,
                  (pattern >> 16) & 0xFF, pattern >> 24);
    return text;
}

// The float held in the first four bytes of a key's stored value.
inline float storedFloat(const sim::SimKey& key) {
    return std::bit_cast<float>(std::uint32_t{key.value[0]} | std::uint32_t{key.value[1]} << 8 |
                                std::uint32_t{key.value[2]} << 16 |
                                std::uint32_t{key.value[3]} << 24);
}

// Request sequences, in the trace notation of smcOperations().
using Ops = std::vector<std::string>;

inline void append(Ops& ops, const Ops& more) {
    ops.insert(ops.end(), more.begin(), more.end());
}

inline Ops repeated(int times, const Ops& once) {
    Ops ops;
    for (int i = 0; i < times; ++i) {
        append(ops, once);
    }
    return ops;
}

inline Ops concat(std::initializer_list<Ops> parts) {
    Ops ops;
    for (const Ops& part : parts) {
        append(ops, part);
    }
    return ops;
}

// readKey: key information, then the read.
inline Ops readOf(const std::string& key) {
    return {"info " + key, "read " + key};
}

// writeKey: key information, then the write with the bytes shown.
inline Ops writeOf(const std::string& key, const std::string& bytes) {
    return {"info " + key, "write " + key + " " + bytes};
}

// One manual-mode attempt on a one-byte mode key that is confirmed by its read-back.
inline Ops confirmedAttempt(const std::string& key) {
    return concat({{"info " + key}, writeOf(key, "01"), readOf(key)});
}

// One attempt whose write is accepted but whose read-back is not 1.
inline Ops unconfirmedAttempt(const std::string& key) {
    return concat({{"info " + key}, writeOf(key, "01"), readOf(key), {"pause 100000"}});
}

// One attempt whose write the SMC turns down: no read-back.
inline Ops refusedAttempt(const std::string& key) {
    return concat({{"info " + key}, writeOf(key, "01"), {"pause 100000"}});
}

// The unlock: keyInfo of Ftst, then writeUInt8 of 1 (two lookups and the write).
inline Ops ftstUnlockOps() {
    return {"info Ftst", "info Ftst", "info Ftst", "write Ftst 01"};
}

// One poll of the mode key while waiting for the hand-over.
inline Ops pollOf(const std::string& key) {
    return concat({{"pause 200000"}, readOf(key)});
}

inline int countOf(const Ops& ops, std::string_view line) {
    int count = 0;
    for (const std::string& op : ops) {
        count += op == line ? 1 : 0;
    }
    return count;
}

} // namespace aeridon::test
