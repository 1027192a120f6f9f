// The signals that ask a run to stop (SIGINT, SIGTERM, SIGHUP) and the one that must never end
// it (SIGPIPE). Written against POSIX, so the Mac and the simulated platform share it.
#pragma once

#include <csignal>
#include <cstdint>

namespace aeridon::platform {

// Lets a write to a closed pipe fail instead of ending the process: a message that cannot be
// written must never cut a run short between two writes to the SMC.
void ignoreBrokenPipes();

// Makes SIGINT, SIGTERM and SIGHUP wait, from the start of the process, until a command that
// takes fans has its handlers in place (CatchStopSignals), or until takeStopSignals: a stop
// signal that comes early is then not lost, nor does it end the process between two writes.
void holdStopSignalsFromTheStart();

// Lets SIGINT, SIGTERM and SIGHUP through again, as for any program: a command that holds no fan
// takes them from here on, its own way, and one that waited is delivered now.
void takeStopSignals();

// From construction to destruction, SIGINT, SIGTERM and SIGHUP no longer end the process. The
// first one that arrives is remembered (caughtStopSignal) and cuts a wait in progress short
// (waitUnlessStopped). One that was held until now (holdStopSignalsFromTheStart) is caught on
// construction.
class CatchStopSignals {
  public:
    CatchStopSignals();
    ~CatchStopSignals();
    CatchStopSignals(const CatchStopSignals&) = delete;
    CatchStopSignals& operator=(const CatchStopSignals&) = delete;

  private:
    struct sigaction previous_[3];
};

// Sleeps for `microseconds`, or less when a stop signal is caught: at once when one was caught
// before, also in the instant between that check and the sleep, which a plain sleep would miss
// and then sleep through (up to a whole minute of follow's interval, longer than a service
// manager waits before it kills the process). Any other signal that interrupts it ends it too.
void waitUnlessStopped(std::uint32_t microseconds);

// While it lives, SIGINT, SIGTERM and SIGHUP wait; one that arrived meanwhile is delivered when
// it ends.
class HoldStopSignals {
  public:
    HoldStopSignals();
    ~HoldStopSignals();
    HoldStopSignals(const HoldStopSignals&) = delete;
    HoldStopSignals& operator=(const HoldStopSignals&) = delete;

  private:
    sigset_t previous_;
};

// The stop signal caught since the living CatchStopSignals began, or 0 when none was (or none
// lives).
int caughtStopSignal();

} // namespace aeridon::platform
