#include "platform/signals.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

namespace aeridon::platform {
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::uint32_t microsecondsPerSecond = 1'000'000;

volatile std::sig_atomic_t caught = 0;

// While stop signals are caught, the handler also writes a byte into this pipe, and a wait
// watches its reading end: a signal that arrives just before the wait begins still ends it.
int wakeReader = -1;
volatile std::sig_atomic_t wakeWriter = -1;

extern "C" void rememberStopSignal(int signal) {
    if (caught == 0) {
        caught = signal;
    }
    if (wakeWriter >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing else can be done in a handler.
        [[maybe_unused]] const ssize_t written = write(wakeWriter, &byte, 1);
    }
}

// Both ends of a pipe that neither blocks nor passes to a child process; false when none could
// be made, and a wait then simply sleeps.
bool openWakePipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    for (int end : ends) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    wakeReader = ends[0];
    wakeWriter = ends[1];
    return true;
}

void closeWakePipe() {
    const int writer = wakeWriter;
    wakeWriter = -1;
    if (writer >= 0) {
        close(writer);
    }
    if (wakeReader >= 0) {
        close(wakeReader);
        wakeReader = -1;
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
    openWakePipe();
    struct sigaction action {};
    action.sa_handler = rememberStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a sleep that a stop signal interrupts returns at once.
    action.sa_flags = 0;
    for (int i = 0; i < 3; ++i) {
        sigaction(stopSignals[i], &action, &previous_[i]);
    }
    takeStopSignals();
}

void holdStopSignalsFromTheStart() {
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void takeStopSignals() {
    const sigset_t held = stopSignalSet();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

CatchStopSignals::~CatchStopSignals() {
    for (int i = 0; i < 3; ++i) {
        sigaction(stopSignals[i], &previous_[i], nullptr);
    }
    closeWakePipe();
    // What was caught was this run's to act on; a later wait must not end at once for it.
    caught = 0;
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

void waitUnlessStopped(std::uint32_t microseconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(microseconds / microsecondsPerSecond);
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(microseconds % microsecondsPerSecond);
    if (wakeReader < 0) {
        if (caught == 0) {
            select(0, nullptr, nullptr, nullptr, &timeout);
        }
        return;
    }
    // The pipe is never drained: once a stop signal was caught, every later wait ends at once.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(wakeReader, &readable);
    select(wakeReader + 1, &readable, nullptr, nullptr, &timeout);
}

} // namespace aeridon::platform
