// Shared scaffolding of the fan tests: a simulated Mac with an open SMC on it, and the request
// sequences that the fan code is expected to send.
#pragma once

#include "sim/machine.h"
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aeridon::test {

// A Mac running `machine` on the virtual clock, with an SMC opened on it as the tool holds it.
class FanSession {
  public:
    explicit FanSession(sim::Machine machine, sim::Options options = {})
        : mac_(std::move(machine), std::move(options)) {
        EXPECT_TRUE(smc_.open());
    }

    SMC& smc() { return smc_; }
    const sim::Simulator& simulator() const { return mac_.simulator(); }

    std::vector<std::string> ops() const { return smcOperations(mac_.simulator()); }
    std::uint64_t pauseUs() const { return totalPauseUs(mac_.simulator()); }
    std::string standardError() const { return test::standardError(mac_.simulator()); }
    const sim::SimKey& key(std::string_view name) const { return mac_.key(name); }

  private:
    // Declared first so that the SMC closes its connection while the Mac is still attached.
    SimulatedMac mac_;
    SMC smc_;
};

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

// A request of the hand-back's discipline that keeps failing: four tries, 100 ms apart.
inline Ops fourTries(const Ops& once) {
    return concat({once, {"pause 100000"}, once, {"pause 100000"}, once, {"pause 100000"}, once});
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
