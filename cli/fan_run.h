// The run of a command that takes fans or gives them back: the stop signals caught while it acts,
// the fan count's verdict on it, the hand-back that closes it with its line, and the status of a
// run that wrote nothing.
#pragma once

#include "cli/command.h"
#include "fans/fan_control.h"
#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "platform/signals.h"
#include "smc/smc.h"

#include <optional>
#include <string_view>

namespace aeridon {

// From construction, SIGINT, SIGTERM and SIGHUP no longer end the process, and once one of them
// has come the SMC makes no further request: the command stops at once. finish() lets the SMC
// serve requests again, for the hand-back; the signals stay caught until destruction, so that a
// second one cannot cut the hand-back short.
class StopOnSignal {
  public:
    explicit StopOnSignal(SMC& smc);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // The command's own requests are over. Returns the stop signal caught, or 0 when none was.
    int finish();

  private:
    platform::CatchStopSignals stops_;
    SMC& smc_;
};

// What a run of every fan does when the fan count cannot be read.
enum class WithoutCount {
    end,  // it ends there, as a run that cannot know which fans to take (set-percent, set-rpm)
    goOn, // it goes on and reads the count again at each take (follow)
};

// A run that takes fans (set-percent, set-rpm, follow): it catches the stop signals while it acts
// (StopOnSignal), reads the fan count first, then, once it is done or stopped, gives its fans
// back and closes with its line.
class FanRun {
  public:
    FanRun(Session& session, const FanSelection& selection);

    SMC& smc() { return session_.smc; }
    FanWriteStrategy strategy() const { return session_.strategy(); }
    const FanSelection& selection() const { return selection_; }

    // Reads the fan count and checks the choice of fans against it (chosenFansFound). Absent when
    // the run must end there, with status 1 and the line that says why already printed.
    std::optional<FanCount> countFans(WithoutCount withoutCount);

    // The run has acted: see StopOnSignal::finish.
    int finish() { return stops_.finish(); }

    // Gives the fans back and closes the run with `cause` (giveBack). True when every one of them
    // was given back.
    bool giveBack(const TakenFans& taken, std::string_view cause);

  private:
    Session& session_;
    const FanSelection& selection_;
    StopOnSignal stops_;
};

// The status of a fan command: exitSuccess when it `succeeded`, else exitFailure. On a Mac the SMC
// turns down writes from anyone but root, so a failure without root after the SMC turned down a
// write (SMC::writeTurnedDown) says how to run it; a failure that no turned-down write explains
// gets no such line.
int statusOf(bool succeeded, const SMC& smc);

// Whether the fan count lets a run of the chosen fans (every fan, without --fan) go on; when not,
// the line that says why, and nothing may be written. A Mac without fans is said to have none
// (with --fan, the chosen fan it lacks is named instead). A count that cannot be read ends a run
// of chosen fans, which cannot tell that it has them, and a run of every fan as `withoutCount`
// says, with "aeridon: could not read the fan count" (reading it needs no root). A count that a
// stop signal kept from being read is the stop's business, not a fault.
//
// The caller then ends with status 1, without the root hint: neither a fault nor root has
// anything to do with it. Not a status of its own either: launchd's KeepAlive rules tell a
// success from a failure but one failing status from no other, so it would not keep the service
// from being started again on a Mac without fans.
bool chosenFansFound(SMC& smc, const FanSelection& selection, const FanCount& counted,
                     WithoutCount withoutCount = WithoutCount::end);

// Gives the run's fans (every fan, or the chosen ones) back after a run that took fans, and
// closes the run with `cause`: followed by "fans returned to automatic control" only when every
// one of them was given back (HandBack::complete: under the unlock, "Ftst" locked again, or rightly
// left open for a fan outside the choice), and otherwise by what to do about it, after the lines
// that name what stayed. True when every one of them was given back.
bool giveBack(SMC& smc, FanWriteStrategy strategy, const TakenFans& taken,
              const FanSelection& selection, std::string_view cause);

} // namespace aeridon
