#include "sim/clock.h"

#include <ctime>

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

bool Clock::pause(std::uint32_t microseconds) {
    if (mode_ == Mode::virtualTime) {
        virtualNow_ += microseconds;
        return true;
    }
    // One nanosleep, not std::this_thread::sleep_for: that one goes back to sleep after a
    // signal, and a stop signal must end the pause at once.
    const std::timespec length{.tv_sec = static_cast<std::time_t>(microseconds / 1'000'000),
                               .tv_nsec = static_cast<long>(microseconds % 1'000'000) * 1000};
    return nanosleep(&length, nullptr) == 0;
}

} // namespace aeridon::sim
