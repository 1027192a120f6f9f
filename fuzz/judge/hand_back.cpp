// The hand-back's rules: every fan given back to automatic control, as auto does it, as every end
// of follow does, and as set-percent does once a signal stopped it. Judged request by request:
// the SMC's answers, as the trace holds them, decide what must come next, down to each try again
// and each pause before it.
#include "judge/hand_back.h"

#include <algorithm>

namespace aeridon::fuzz::judge {

// The hand-back's requests as the tool makes them, each checked as it comes: keyInfo is one
// exchange; readKey, writeKey and writeUInt8 ask for key information first and stop there when
// it gives no answer or a size of 0 (writeUInt8 asks twice, once for itself and once as
// writeKey). A request that fails is tried again after a pause of 100 ms, 4 tries in all.
class HandBackJudge::HandBackWalk {
  public:
    HandBackWalk(HandBackJudge& judge, Walk& walk) : judge_(judge), walk_(walk) {}

    // The key's reported size, when the SMC answered its key information.
    std::optional<std::uint32_t> keyInfo(const std::string& key, const std::string& why) {
        const Request info = ask(commandKeyInfo, key, why);
        return info.accepted ? std::optional(info.repliedSize) : std::nullopt;
    }

    // The value of a read that the SMC answered, of a size a reply holds.
    std::optional<Request> readKey(const std::string& key, const std::string& why) {
        const auto size = keyInfo(key, why);
        if (!size || *size == 0) {
            return std::nullopt;
        }
        const Request read = ask(commandRead, key, why);
        if (!read.accepted || *size > valueBytes) {
            return std::nullopt;
        }
        return read;
    }

    // Zeros of the key's size, written: true when the SMC accepted them.
    bool writeZeros(const std::string& key, const std::string& why) {
        const auto size = keyInfo(key, why);
        if (!size || *size == 0) {
            return false;
        }
        const Request write = ask(commandWrite, key, why);
        if (!std::all_of(write.value.begin(), write.value.end(),
                         [](std::uint8_t b) { return b == 0; })) {
            judge_.fail("the hand-back writes only zero bytes, to " + key);
        }
        anyWritten_ = anyWritten_ || write.accepted;
        return write.accepted;
    }

    // `value` written, as writeKey writes it (its key information first): true when the SMC
    // accepted it.
    bool writeValue(const std::string& key, const std::string& why,
                    const std::array<std::uint8_t, valueBytes>& value) {
        const auto size = keyInfo(key, why);
        if (!size || *size == 0) {
            return false;
        }
        const Request write = ask(commandWrite, key, why);
        if (write.value != value) {
            judge_.fail("the hand-back writes " + key + " as it must (" + why + ")");
        }
        anyWritten_ = anyWritten_ || write.accepted;
        return write.accepted;
    }

    // A write through key information asked before: the write alone, of `value`.
    bool writeWithKnownSize(const std::string& key, const std::string& why,
                            const std::array<std::uint8_t, valueBytes>& value) {
        const Request write = ask(commandWrite, key, why);
        if (write.value != value) {
            judge_.fail("the hand-back writes " + key + " as it must (" + why + ")");
        }
        anyWritten_ = anyWritten_ || write.accepted;
        return write.accepted;
    }

    // Key information as the SMC answered it, accepted or not.
    Request keyInfoAnswer(const std::string& key, const std::string& why) {
        return ask(commandKeyInfo, key, why);
    }

    // A read through key information asked before: the read alone.
    Request readWithKnownSize(const std::string& key, const std::string& why) {
        return ask(commandRead, key, why);
    }

    // writeUInt8 of 0: its own key information first.
    bool writeByteZero(const std::string& key, const std::string& why) {
        const auto size = keyInfo(key, why);
        return size && *size > 0 && writeZeros(key, why);
    }

    // `request` until it succeeds, 4 tries at most, with the pause before each try again.
    template <typename Try>
    auto tried(const std::string& why, Try request) -> decltype(request()) {
        for (int attempt = 1;; ++attempt) {
            auto result = request();
            if (result || attempt == handBackTries) {
                return result;
            }
            pause(why);
        }
    }

    // A pause of 100 ms. A signal that cuts it short (one that follow's own end did not wait
    // for) does not shorten it: the rest is paused after the signal.
    void pause(const std::string& why) {
        walk_.passSignal();
        const sim::TraceEvent* event = walk_.peek();
        if (event == nullptr || event->kind != sim::TraceEvent::Kind::pause ||
            event->pauseUs != retryPauseUs) {
            judge_.fail("the hand-back pauses 100 ms before it tries again (" + why +
                        "), and only then: " + walk_.describe(event));
        }
        const std::uint64_t until = event->tUs + retryPauseUs;
        walk_.skip();
        const sim::TraceEvent* next = walk_.peek();
        if (next == nullptr || next->kind != sim::TraceEvent::Kind::signal || next->tUs >= until) {
            return;
        }
        walk_.skip();
        const sim::TraceEvent* rest = walk_.peek();
        if (rest == nullptr || rest->kind != sim::TraceEvent::Kind::pause ||
            rest->tUs + rest->pauseUs != until) {
            judge_.fail("the hand-back pauses the rest of its 100 ms after a signal cut the "
                        "pause short (" +
                        why + "): " + walk_.describe(rest));
        }
        walk_.skip();
    }

    void line(const std::string& text) {
        walk_.passSignal();
        walk_.line(text);
    }

    // After the hand-back: nothing but lines (those that close the run).
    void end() {
        for (const sim::TraceEvent* event = walk_.peek(); event != nullptr; event = walk_.peek()) {
            if (event->kind != sim::TraceEvent::Kind::output) {
                judge_.fail("nothing is asked once the fans are given back: " +
                            walk_.describe(event));
            }
            walk_.skip();
        }
    }

    bool anyWritten() const { return anyWritten_; }

  private:
    Request ask(std::uint8_t command, const std::string& key, const std::string& why) {
        walk_.passSignal();
        const Request request = walk_.exchange(why);
        if (request.command != command || request.key != key) {
            judge_.fail("the hand-back asks " + why + ": command " + std::to_string(command) +
                        " on " + key + " next, not command " + std::to_string(request.command) +
                        " on " + request.key);
        }
        return request;
    }

    HandBackJudge& judge_;
    Walk& walk_;
    bool anyWritten_ = false;
};

// Every fan given back from `begin` on. The fan count: the one `taken` holds, else FNum read
// (with its tries); none after every try gives nothing back, and 0 (a Mac without fans) asks
// nothing more. Then fan by fan, up to the tenth: where its manual mode lives (the key the run
// found, or a look in rounds: "md", "Md", the force bits); out of manual mode through that key
// only once a read-back shows it out: zeros written and the key read back (the size asked once,
// the write and the read tried again as one), or the force bits cleared once for every fan and
// read back clear; and only then its target cleared, unless the run never wrote it (an unfinished
// take). A fan not read back out keeps its target, with the line that says it is still in manual
// mode (it reads so) or may be (it cannot be read). A fan without a mode key to be found is left
// alone by a run that never took it; auto reads its target, and one that holds anything but
// zeros is kept, with the line that it may still be in manual mode. Under the unlock, finally
// Ftst back to 0. How it went. The same hand-back gives follow's fans to the system in the middle
// of a run with --auto-below, by the run's count and keys.
// With --fan, the chosen fans alone: none at all when the count lacks one of them; a forced one
// through its own bit (the size asked, then the force bits read and written with that bit
// cleared and every other kept, and read back, tried again as a whole); and under the unlock,
// before Ftst, each other fan's mode looked for as above and read (tried again as well), Ftst
// left alone at the first that reads manual or cannot be read.
HandBackOutcome HandBackJudge::checkHandBack(const std::vector<sim::TraceEvent>& trace,
                                             std::size_t begin, const Taken& taken,
                                             std::size_t* endAt) {
    Walk walk(*this, trace, begin);
    HandBackWalk smc(*this, walk);
    HandBackOutcome outcome;
    // The end of a hand-back that closes the run: nothing but lines after it. In the middle of a
    // run, where the run goes on.
    const auto finish = [&] {
        if (endAt != nullptr) {
            *endAt = walk.at();
        } else {
            smc.end();
        }
        outcome.anyWritten = smc.anyWritten();
    };
    int count = 0;
    if (taken.count) {
        count = *taken.count;
    } else {
        const auto value =
            smc.tried("the fan count", [&] { return smc.readKey("FNum", "the fan count"); });
        if (!value) {
            outcome.countUnread = true;
            finish();
            return outcome;
        }
        count = value->reply[0];
    }
    outcome.count = count;
    outcome.noFans = count == 0;
    if (chosen_) {
        for (const int fan : *chosen_) {
            if (fan >= count) {
                outcome.missing = fan;
                finish();
                return outcome;
            }
        }
    }
    outcome.complete = true;
    if (outcome.noFans) {
        // A Mac without fans: the count was the one thing to ask.
        finish();
        return outcome;
    }
    const std::string forceBits(forceBitsKey);
    bool forceFound = false; // the force bits answered in this hand-back, or a fan took them
    bool forceTried = false; // the first fan that needed them cleared them
    std::optional<std::uint16_t> forceMask; // as the last read-back gave them
    outcome.fans = std::min(count, namedFans);
    // One round of the look for a fan's key: its first variant, then its second, each asked
    // about; the first that answers.
    const auto firstVariant = [&](int fan, const char* first, const char* second,
                                  const std::string& what) -> std::optional<std::string> {
        for (const char* suffix : {first, second}) {
            const std::string name = oracle::fanKey(fan, suffix);
            if (smc.keyInfo(name, "the lookup of fan " + std::to_string(fan) + "'s " + what)) {
                return name;
            }
        }
        return std::nullopt;
    };
    // Where a fan's manual mode lives, looked for as auto looks: "md", "Md", then the force bits,
    // in rounds.
    const auto findModeKey = [&](int fan) {
        const std::string f = "fan " + std::to_string(fan);
        return smc
            .tried(f + "'s mode key",
                   [&]() -> std::optional<std::string> {
                       if (auto name = firstVariant(fan, "md", "Md", "mode key")) {
                           return name;
                       }
                       if (!forceFound) {
                           forceFound =
                               smc.keyInfo(forceBits, "the lookup of the force bits for " + f)
                                   .has_value();
                       }
                       return forceFound ? std::optional(forceBits) : std::nullopt;
                   })
            .value_or("");
    };
    // Where a fan's target lives, looked for as auto looks: "tg", then "Tg", in rounds.
    const auto findTargetKey = [&](int fan) {
        return smc
            .tried("fan " + std::to_string(fan) + "'s target key",
                   [&] { return firstVariant(fan, "tg", "Tg", "target key"); })
            .value_or("");
    };
    // The force bits as a read gives them, when it does.
    const auto readMask = [&](const std::string& why) -> std::optional<std::uint16_t> {
        const auto read = smc.readKey(forceBits, why);
        return read ? maskRead(*read) : std::nullopt;
    };
    // What a read-back shows of the fan's mode: out, still manual, or nothing known.
    enum class Read { out, manual, unknown };
    const auto modeRead = [&](const Request& read, std::uint32_t size, const std::string& modeKey,
                              int fan) {
        if (!read.accepted || size > valueBytes) {
            return Read::unknown;
        }
        if (modeKey == forceBits) {
            if (size < 2) {
                return Read::unknown;
            }
            return oracle::isForced(read.repliedMask, fan) ? Read::manual : Read::out;
        }
        return read.replied == manualMode ? Read::manual : Read::out;
    };
    // With a fan left to the system, every other fan's force bit is cleared on its own.
    const bool ownBits =
        chosen_.has_value() || std::any_of(taken.leftToSystem.begin(), taken.leftToSystem.end(),
                                           [](bool left) { return left; });
    for (int fan = 0; fan < outcome.fans; ++fan) {
        if (!chosen(fan) || taken.leftToSystem[static_cast<std::size_t>(fan)]) {
            continue;
        }
        const std::string f = "fan " + std::to_string(fan);
        const auto& known = taken.fans[static_cast<std::size_t>(fan)];
        // 1. Where its manual mode lives.
        const std::string modeKey = known ? known->modeKey : findModeKey(fan);
        outcome.modeKeys[static_cast<std::size_t>(fan)] = modeKey;
        if (modeKey.empty()) {
            if (taken.run) {
                continue;
            }
            // auto: a target that manual mode may be running the fan at is kept.
            const std::string targetKey = findTargetKey(fan);
            if (targetKey.empty()) {
                continue;
            }
            const std::string why = f + "'s target " + targetKey + ", read without a mode key";
            const auto read = smc.tried(why, [&] { return smc.readKey(targetKey, why); });
            const std::uint32_t size = key(targetKey)->size;
            const bool zero = read && std::all_of(read->reply.begin(), read->reply.begin() + size,
                                                  [](std::uint8_t b) { return b == 0; });
            if (!zero) {
                smc.line(mayBeManualLine(fan));
                outcome.stillManual[static_cast<std::size_t>(fan)] = true;
                outcome.complete = false;
            }
            continue;
        }
        // 2. and 3. Out of manual mode, as a read-back shows it.
        Read out = Read::unknown;
        if (modeKey == forceBits && ownBits) {
            forceFound = true;
            const std::string why = f + "'s own force bit cleared";
            const auto size = smc.tried(why, [&] { return smc.keyInfo(forceBits, why); });
            if (size && *size > 0) {
                smc.tried(why, [&] {
                    if (const auto mask = readMask(why)) {
                        smc.writeValue(forceBits, why, maskValue(withoutBit(*mask, fan)));
                    }
                    out = modeRead(smc.readWithKnownSize(forceBits, why + ", read back"), *size,
                                   forceBits, fan);
                    return out == Read::out;
                });
            }
        } else if (modeKey == forceBits) {
            forceFound = true;
            if (!forceTried) {
                forceTried = true;
                const std::string why = "the force bits cleared for " + f;
                const auto size = smc.tried(why, [&] { return smc.keyInfo(forceBits, why); });
                if (size && *size > 0) {
                    smc.tried(why, [&] {
                        smc.writeZeros(forceBits, why);
                        forceMask = readMask(why + ", read back");
                        return forceMask == std::uint16_t{0};
                    });
                }
            }
            out = !forceMask                          ? Read::unknown
                  : oracle::isForced(*forceMask, fan) ? Read::manual
                                                      : Read::out;
        } else {
            const std::string why = f + "'s mode " + modeKey + " to automatic";
            const auto size = smc.tried(why, [&] { return smc.keyInfo(modeKey, why); });
            if (size && *size > 0) {
                smc.tried(why, [&] {
                    smc.writeZeros(modeKey, why);
                    out = modeRead(smc.readWithKnownSize(modeKey, why + ", read back"), *size,
                                   modeKey, fan);
                    return out == Read::out;
                });
            }
        }
        // 4. A fan not read back out of manual mode keeps its target; one whose take was left
        // unfinished gets the target the take meant, so that it turns at a target of the run's.
        if (out != Read::out) {
            smc.line(out == Read::manual ? stillManualLine(fan) : mayBeManualLine(fan));
            outcome.stillManual[static_cast<std::size_t>(fan)] = true;
            outcome.complete = false;
            if (known && known->unfinished) {
                const std::string targetKey = findTargetKey(fan);
                const std::string why = f + "'s target " + targetKey + ", held for the take";
                const auto size = targetKey.empty()
                                      ? std::nullopt
                                      : smc.tried(why, [&] { return smc.keyInfo(targetKey, why); });
                if (size && *size > 0 && oracle::isTargetCoding(key(targetKey)->type)) {
                    const std::vector<std::uint8_t> coded =
                        oracle::encodeSpeed(known->target, key(targetKey)->type, *size);
                    std::array<std::uint8_t, valueBytes> value{};
                    std::copy_n(coded.begin(), std::min(coded.size(), valueBytes), value.begin());
                    smc.tried(why, [&] { return smc.writeWithKnownSize(targetKey, why, value); });
                }
            }
            continue;
        }
        // An unfinished take wrote no target.
        if (known && known->unfinished) {
            continue;
        }
        // 5. Its target cleared.
        std::string targetKey;
        if (known) {
            targetKey = known->targetKey;
        } else {
            targetKey = findTargetKey(fan);
        }
        if (!targetKey.empty()) {
            const std::string why = f + "'s target " + targetKey + " cleared";
            const auto size = smc.tried(why, [&] { return smc.keyInfo(targetKey, why); });
            if (size && *size > 0) {
                smc.tried(why, [&] { return smc.writeZeros(targetKey, why); });
            }
        }
    }
    // Under the unlock, with --fan, the other fans' modes first: Ftst stays while one of them may
    // be in manual mode.
    for (int fan = 0; unlock_ && chosen_ && fan < outcome.fans && !outcome.unlockKept; ++fan) {
        if (chosen(fan)) {
            continue;
        }
        const std::string why = "fan " + std::to_string(fan) + "'s mode, read for Ftst";
        const std::string modeKey = findModeKey(fan);
        if (modeKey == forceBits) {
            const auto mask = smc.tried(why, [&] { return readMask(why); });
            outcome.unlockKept = !mask || oracle::isForced(*mask, fan);
        } else if (!modeKey.empty()) {
            const auto read = smc.tried(why, [&] { return smc.readKey(modeKey, why); });
            outcome.unlockKept = !read || read->replied == manualMode;
        }
    }
    // Under the unlock, Ftst back to 0: done when it takes the 0 or reads 0 already.
    // A Mac whose SMC answers "no such key" for it at every try has no Ftst to lock again, unless
    // the run wrote it: then it is there, gone for a moment.
    if (unlock_ && !outcome.unlockKept) {
        const std::string why = "Ftst back to 0";
        bool everyTryNoSuchKey = true;
        const bool known =
            smc.tried(why,
                      [&]() -> std::optional<std::uint32_t> {
                          const Request info = smc.keyInfoAnswer("Ftst", why);
                          everyTryNoSuchKey = everyTryNoSuchKey && !info.accepted &&
                                              !info.callFailed && info.result == noSuchKeyResult;
                          return info.accepted ? std::optional(info.repliedSize) : std::nullopt;
                      })
                .has_value();
        outcome.unlockMissing =
            !known && everyTryNoSuchKey && !(taken.run && unlockWrittenBefore(trace, begin));
        const bool locked = outcome.unlockMissing || (known && smc.tried(why, [&] {
                                if (smc.writeByteZero("Ftst", why)) {
                                    return true;
                                }
                                const auto read =
                                    smc.readKey("Ftst", why + ", read after a refusal");
                                return read && read->replied == 0;
                            }));
        if (!locked) {
            smc.line(unlockLeftLine);
            outcome.unlockLeft = true;
            outcome.complete = false;
        }
    }
    finish();
    return outcome;
}

} // namespace aeridon::fuzz::judge
