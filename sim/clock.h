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

    // Microseconds since the clock was made.
    std::uint64_t nowMicroseconds() const;
    // Advances virtual time by `microseconds`, or sleeps that long.
    void pause(std::uint32_t microseconds);

  private:
    Mode mode_;
    std::uint64_t virtualNow_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace aeridon::sim
