#include "platform/signals.h"

namespace aeridon::platform {
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t caught = 0;

extern "C" void rememberStopSignal(int signal) {
    if (caught == 0) {
        caught = signal;
    }
}

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stopSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

} // namespace

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

CatchStopSignals::CatchStopSignals() {
    caught = 0;
    struct sigaction action {};
    action.sa_handler = rememberStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a sleep that a stop signal interrupts returns at once.
    action.sa_flags = 0;
    for (int i = 0; i < 3; ++i) {
        sigaction(stopSignals[i], &action, &previous_[i]);
    }
}

CatchStopSignals::~CatchStopSignals() {
    for (int i = 0; i < 3; ++i) {
        sigaction(stopSignals[i], &previous_[i], nullptr);
    }
}

HoldStopSignals::HoldStopSignals() {
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

HoldStopSignals::~HoldStopSignals() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

int caughtStopSignal() {
    return caught;
}

} // namespace aeridon::platform
