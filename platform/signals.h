// The signals that ask a run to stop (SIGINT, SIGTERM, SIGHUP) and the one that must never end
// it (SIGPIPE). Written against POSIX, so the Mac and the simulated platform share it.
#pragma once

#include <csignal>

namespace aeridon::platform {

// Lets a write to a closed pipe fail instead of ending the process: a message that cannot be
// written must never cut a run short between two writes to the SMC.
void ignoreBrokenPipes();

// From construction to destruction, SIGINT, SIGTERM and SIGHUP no longer end the process. The
// first one that arrives is remembered (caughtStopSignal) and cuts a pause in progress short.
class CatchStopSignals {
  public:
    CatchStopSignals();
    ~CatchStopSignals();
    CatchStopSignals(const CatchStopSignals&) = delete;
    CatchStopSignals& operator=(const CatchStopSignals&) = delete;

  private:
    struct sigaction previous_[3];
};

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

// The stop signal caught since the last CatchStopSignals began, or 0 when none was.
int caughtStopSignal();

} // namespace aeridon::platform
