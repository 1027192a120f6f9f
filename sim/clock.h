// The simulated machine's clock. A virtual clock lets every pause return at once while the time
// still moves on exactly as it would, so tests never sleep; a real clock sleeps for real.
#pragma once

#include <chrono>
#include <cstdint>

namespace aeridon::sim {

class Clock {
  public:
    enum class Mode { virtualTime, realTime };

    explicit Clock(Mode mode);

    Mode mode() const { return mode_; }
    // Microseconds since the clock was made.
    std::uint64_t nowMicroseconds() const;
    // Advances virtual time by `microseconds`, or sleeps that long. A real sleep ends early when
    // a signal arrives, as a sleep in the tool would: a signal is how a run is asked to stop.
    // False when it ended early.
    bool pause(std::uint32_t microseconds);

  private:
    Mode mode_;
    std::uint64_t virtualNow_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace aeridon::sim
