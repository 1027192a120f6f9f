// Giving the fans back to the SMC's automatic control: the "auto" command, and the hand-back at
// every end of a run that took fans (follow, and set-percent once it is stopped).
#pragma once

#include "fans/fan_control.h"
#include "fans/fan_selection.h"
#include "fans/fan_write_strategy.h"
#include "smc/smc.h"

namespace aeridon {

// How a hand-back went.
struct HandBack {
    // The fan count could not be read: no fan was handed back.
    bool countUnread = false;
    // The fan count the hand-back went by, once it was known.
    std::uint8_t count = 0;
    // The fan count is 0: the Mac has no fans, and nothing was asked after the count.
    bool noFans = false;
    // A chosen fan that the count does not have: nothing was handed back.
    std::optional<std::uint8_t> missing;
    // The SMC accepted at least one write.
    bool anyWritten = false;
    // Under the unlock, "Ftst" was rightly left at 1: a fan outside the selection may still be in
    // manual mode, for another run perhaps, and locking would take it from under that run.
    bool unlockKept = false;
    // Every fan handed back is known to be out of manual mode and, under the unlock, "Ftst" was
    // written back to 0 or rightly kept at 1. Only then may a run say that it returned the fans:
    // they are the fans it was asked for, and what another run holds is not this run's to return.
    bool complete = false;
};

// Hands every fan back: fan by fan, 0 into its mode key (or its force bit cleared through
// "FS! "), read back (releaseFanMode), and only once it reads out of manual mode, zeros into its
// target key; under ftstUnlock finally 0 into "Ftst" (a refusal is fine when "Ftst" reads 0
// already; a Mac whose SMC answers "no such key" to every try of it has none to lock, unless the
// run tried the unlock, `taken->unlockWritten`). A fan that does not read back out keeps its
// target, since clearing it could stop the fan, and gets the line "SMC: fan <n> is still in manual
// mode" (it reads manual) or "... may still be in manual mode" (it cannot be read); a "Ftst" that
// cannot be written back gets "SMC: could not write Ftst back to 0". Nothing else is printed.
//
// Every request that fails is tried again up to three more times, 100 ms apart, whatever stop
// signal was caught: a busy SMC must not strand a fan. Nothing pauses while nothing fails. A fan
// count of 0 hands back nothing and leaves "Ftst" alone.
//
// `selection` narrows it to the chosen fans ("auto --fan", and a run of chosen fans): a chosen
// fan that the count does not have hands back nothing at all (`missing`); the fans outside it get
// no request, but for one thing. Under the unlock, "Ftst" is written back to 0 only when no other
// fan may still be in manual mode: the hand-back reads their modes, after its own fans are back
// (the mode key found as "auto" finds it, or the force bits; a fan whose mode cannot be read
// counts as manual), and stops at the first that may be; "Ftst" then stays at 1 (`unlockKept`).
// Two runs of chosen fans that end side by side thus leave "Ftst" to the one that checks last,
// which finds the other's fans back. A chosen fan forced through "FS! " has its own bit cleared,
// every other bit kept, instead of the whole mask.
//
// `taken` is what the run learned before (null for "auto", which knows nothing): the fan count it
// read, the keys of the fans it took, and the fans whose take it left unfinished. The hand-back
// goes by them instead of asking for them again, so that an SMC that is busy at that moment
// cannot make a key the run used look like no key at all. An unfinished fan's target, which the
// run never wrote, is left alone once the fan is out; one that does not read back out is given
// the target its take meant, so that it turns at a target of the run's. The fans the run did not
// take are looked up as "auto" looks them up, but one without a mode key to be found is left
// alone: the run never took it. "auto" itself keeps the target of such a fan when it reads other
// than 0 (the key may be missing for a while only), and says it may still be in manual mode. The
// fans the run left to the system (`taken->leftToSystem`) get no request at all, and keep their
// force bits: a forced fan's bit is then cleared on its own.
HandBack handBack(SMC& smc, FanWriteStrategy strategy, const TakenFans* taken,
                  const FanSelection& selection = FanSelection());

} // namespace aeridon
