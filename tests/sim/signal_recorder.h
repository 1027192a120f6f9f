// Catches the stop signals (SIGINT, SIGTERM, SIGHUP) that a simulated Mac raises in the test
// process while the recorder lives, and restores the handlers it found when it goes. A stop
// signal must never reach its default action here: that would end the whole test run.
#pragma once

#include "sim/simulator.h"

#include <cstdint>
#include <vector>

namespace aeridon::test {

class SignalRecorder {
  public:
    // Each signal is recorded with the time of `clock` (when given) at the moment it arrives.
    explicit SignalRecorder(const sim::Simulator* clock = nullptr);
    ~SignalRecorder();
    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    // Records the time of `clock` from now on.
    void watch(const sim::Simulator& clock);

    struct Raised {
        int signal = 0;
        std::uint64_t atUs = 0;
        bool operator==(const Raised&) const = default;
    };
    // The signals that arrived so far, in order.
    std::vector<Raised> raised() const;
};

// Makes the next real sleep of this process end after about `microseconds`, with SIGALRM,
// whose handler leaves interrupted calls interrupted. Undone when the object goes.
class AlarmSoon {
  public:
    explicit AlarmSoon(long microseconds);
    ~AlarmSoon();
    AlarmSoon(const AlarmSoon&) = delete;
    AlarmSoon& operator=(const AlarmSoon&) = delete;
    bool rang() const;
};

} // namespace aeridon::test
