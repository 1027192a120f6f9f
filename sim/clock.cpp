#include "sim/clock.h"

#include <thread>

namespace aeridon::sim {

Clock::Clock(Mode mode) : mode_(mode), start_(std::chrono::steady_clock::now()) {}

std::uint64_t Clock::nowMicroseconds() const {
    if (mode_ == Mode::virtualTime) {
        return virtualNow_;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void Clock::pause(std::uint32_t microseconds) {
    if (mode_ == Mode::virtualTime) {
        virtualNow_ += microseconds;
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
}

} // namespace aeridon::sim
