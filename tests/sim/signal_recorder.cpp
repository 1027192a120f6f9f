/*
 * Signal handlers receive no context pointer, so the handlers and the objects share file-scope
 * state. Each constructor resets its part of that state before it installs a handler and saves the
 * action it replaces, which the destructor puts back. In between, a stop signal adds an entry that
 * raised() copies out.
 */
#include "signal_recorder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/time.h>

namespace aeridon::test {
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t capacity = 16;

// Written only by the handler. The simulator raises its signal with std::raise, which runs the
// handler on this thread before it returns, so reading the simulator's clock there is safe.
SignalRecorder::Raised raisedSignals[capacity];
volatile std::sig_atomic_t raisedCount = 0;
const sim::Simulator* watched = nullptr;
struct sigaction previousActions[std::size(stopSignals)];
bool recording = false;

extern "C" void recordSignal(int signal) {
    // Once 16 entries are stored, later signals are dropped rather than written past the array's
    // end.
    if (raisedCount < static_cast<std::sig_atomic_t>(capacity)) {
        raisedSignals[raisedCount] = {signal, watched == nullptr ? 0 : watched->nowMicroseconds()};
        // Counted only after the entry is filled, so the count covers finished entries.
        raisedCount = raisedCount + 1;
    }
}

volatile std::sig_atomic_t alarmRang = 0;
struct sigaction previousAlarm;

extern "C" void ringAlarm(int) {
    alarmRang = 1;
}

} // namespace

SignalRecorder::SignalRecorder(const sim::Simulator* clock) {
    if (recording) {
        ADD_FAILURE() << "only one SignalRecorder at a time";
    }
    recording = true;
    raisedCount = 0;
    watched = clock;
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
        sigaction(stopSignals[i], &action, &previousActions[i]);
    }
}

SignalRecorder::~SignalRecorder() {
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
        sigaction(stopSignals[i], &previousActions[i], nullptr);
    }
    watched = nullptr;
    recording = false;
}

void SignalRecorder::watch(const sim::Simulator& clock) {
    watched = &clock;
}

std::vector<SignalRecorder::Raised> SignalRecorder::raised() const {
    return std::vector<Raised>(raisedSignals, raisedSignals + raisedCount);
}

AlarmSoon::AlarmSoon(long microseconds) {
    alarmRang = 0;
    struct sigaction action {};
    action.sa_handler = ringAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the interrupted sleep returns
    sigaction(SIGALRM, &action, &previousAlarm);
    // The interval stays zero, so the timer fires once; 2'500'000 splits into 2 s and 500'000 µs,
    // as tv_usec must stay below a million. Zero microseconds would arm nothing.
    itimerval timer{};
    timer.it_value.tv_sec = microseconds / 1'000'000;
    timer.it_value.tv_usec = microseconds % 1'000'000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

AlarmSoon::~AlarmSoon() {
    // Disarmed before the old action returns, or a late SIGALRM could meet the default action and
    // end the process.
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previousAlarm, nullptr);
}

bool AlarmSoon::rang() const {
    return alarmRang != 0;
}

} // namespace aeridon::test
