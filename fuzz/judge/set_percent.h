// set-percent's judge: where one fan's turn stands while the judge follows it, and the take of
// every fan (or of one, for follow), exchange by exchange (set_percent.cpp). It builds on the
// hand-back's judge, which gives back what an interrupted set-percent took.
#pragma once

#include "judge/hand_back.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace aeridon::fuzz::judge {

// Where one fan's turn in set-percent stands. Each step names what must come next, so that the
// turn is judged exchange by exchange and line by line.
struct Turn {
    // The first look for the fan's mode key: "md", then "Md", and without either the force bits
    // "FS! " next.
    enum class Lookup { pending, secondVariant, noModeKey, over };
    // The entry through the fan's force bit, attempt by attempt: keyInfo and read of the mask,
    // keyInfo and write of it with the fan's bit set, keyInfo and read-back; a pause after each
    // failed attempt. Then, once entered, perhaps the way back: keyInfo and read of the mask,
    // keyInfo and write of it with the bit cleared.
    enum class Force {
        unused,
        info,
        read,
        writeInfo,
        write,
        readBackInfo,
        readBack,
        pause,
        entered,
        returnRead,
        returnWriteInfo,
        returnWrite,
        over
    };
    // The target step: before the mode is looked for, the target key "tg", else "Tg", and its
    // size (found); once manual mode is confirmed, writeKey's keyInfo and write.
    enum class Target { pending, secondVariant, ownInfo, found, writeInfo, write, over };

    Lookup lookup = Lookup::pending;
    Force force = Force::unused;
    int attempt = 1;
    std::uint16_t mask = 0; // what the attempt, or the way back, read of the force bits
    bool forceConfirmed = false;
    Target target = Target::pending;
    std::string targetKey;
    std::string tookManual;  // the mode key that last accepted a write of 1, or the force bits
    std::string confirmedBy; // the mode key whose read-back confirmed manual mode
    int targetWrites = 0;
    bool targetAccepted = false;
    bool handedBack = false;  // its mode key was written with 0, or its bit given back
    bool returned = false;    // and the SMC took that write
    bool rangeLine = false;   // its range was reported unusable
    bool forcedFan = false;   // the force bits answered for it: its turn goes through them
    bool entryFailed = false; // its entry into manual mode was reported failed, for good
    // Under the unlock: a hand-over was polled for, and the attempts after it were reported
    // failed; the attempts of the fallback come next, with a line of their own.
    bool polled = false;
    bool unlockFailed = false;
    // Why the fan cannot be controlled, as the answers of its turn say for good: no usable range
    // though both ends were read, no target key, one in a coding no speed is written in, or no
    // mode key and no force bits. Nothing is written to it.
    std::optional<std::string> uncontrollable;

    bool attempting() const { return force >= Force::info && force <= Force::pause; }
    // Whether nothing more can come in this turn (once the line it calls for, if any, came): its
    // range is unusable, it has no mode key, its target was taken, it was returned to automatic,
    // or its entry failed without a 1 that was taken.
    bool over() const {
        return rangeLine || targetAccepted || handedBack || (force == Force::over && !forcedFan) ||
               (entryFailed && tookManual.empty()) ||
               (target == Target::over && lookup == Lookup::pending);
    }
};

// Which turns a take judges: set-percent's whole run (and follow's take at its start), from the
// fan count on, of every fan or of the chosen ones; or, for follow at an interval, the turn of
// one fan it never held, as set-percent takes a fan, whose polls of the unlock may also read Ftst.
struct TakeScope {
    std::optional<int> only;
    // Stop at the first request after the last turn is over: follow goes on from there.
    bool untilOver = false;
    // follow's takes go by the fan count that the run read at its start, when it could: they
    // begin with the first chosen fan's turn, not with the fan count.
    bool countKnown = false;
    // Fans the take does not try: follow found before that they cannot be controlled.
    std::array<bool, namedFans> skip{};
};

class TakeJudge : public HandBackJudge {
  public:
    using HandBackJudge::HandBackJudge;

  protected:
    Taken takenBy(const std::array<Turn, namedFans>& turns) const;
    // The target it meant is the plan's for the percentage being taken at (takePercent_).
    std::optional<Taken::Fan> unfinishedBy(const Turn& turn, int fan) const;
    struct TakeResult {
        std::array<Turn, namedFans> turns{};
        std::size_t end = 0; // where the take stopped
    };
    TakeResult checkSetPercent(const std::vector<sim::TraceEvent>& trace, std::size_t begin,
                               std::size_t end, bool interrupted, TakeScope scope = {});
    void lookupStep(Turn& turn, int fan, const Request& request) const;
    void forceStep(Turn& turn, int fan, const Request& request,
                   std::optional<std::string>& due) const;
    void targetStep(Turn& turn, int fan, const Fan& plan, const Request& request,
                    std::optional<std::string>& due) const;
    bool isEntryLine(std::string_view line, int fan) const;
};

} // namespace aeridon::fuzz::judge
