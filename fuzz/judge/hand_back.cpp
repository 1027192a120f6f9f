// The hand-back's rules: every fan given back to automatic control, as auto does it, as follow
// does when it ends, and as set-percent does once a signal stopped it.
#include "judge/judge.h"

#include <algorithm>

namespace aeridon::fuzz::judge {
namespace {

// The fan that a line "SMC: fan <n> is still in manual mode" is about.
std::optional<int> stillManualFan(std::string_view line) {
    constexpr std::string_view prefix = "SMC: fan ";
    constexpr std::string_view suffix = " is still in manual mode";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view number =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (number.empty() || number.size() > 3 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(std::string(number));
}

} // namespace

// Every fan given back, as auto does it, from `begin` to the end of the trace: fan by fan, 0
// into the mode key, then 0 into the target key unless the fan is left in manual mode (its mode
// key refused the 0 and a read of it gives 1 or nothing), with a line for such a fan; under the
// unlock, finally 0 into Ftst. For the first fan without a mode key, right after its mode key was
// looked for, the force bits are looked up and, if the SMC knows them, written with zeros, and
// read once if it refused them; a fan without a mode key is left in manual mode when the force
// bits were not cleared and its bit does not read clear. Never a pause. True when a write was
// accepted.
bool Judge::checkHandBack(const std::vector<sim::TraceEvent>& trace, std::size_t begin) {
    const int count = fanCount();
    const int fans = std::min(count, namedFans);
    struct HandBack {
        bool modeWritten = false;
        bool modeAccepted = false;
        bool modeRead = false;
        bool readsAutomatic = false; // the read gave byte 0 other than 1
        bool targetAsked = false;
        bool targetWritten = false;
        bool line = false;
    };
    std::array<HandBack, namedFans> fansBack{};
    std::array<std::optional<std::string>, namedFans> modeKeys{};
    std::array<std::optional<std::string>, namedFans> targetKeys{};
    // The first fan without a mode key. Fans from 10 on have none the tool could name: they ask
    // nothing of the SMC, but the force bits decide whether each is still in manual mode, and
    // such a fan's line comes after the named fans.
    std::optional<int> firstForced;
    for (int fan = 0; fan < fans; ++fan) {
        modeKeys[static_cast<std::size_t>(fan)] = firstKnown(fan, "md", "Md");
        targetKeys[static_cast<std::size_t>(fan)] = firstKnown(fan, "tg", "Tg");
        if (!firstForced && !modeKeys[static_cast<std::size_t>(fan)]) {
            firstForced = fan;
        }
    }
    if (!firstForced && count > namedFans) {
        firstForced = namedFans;
    }
    std::vector<bool> unnamedLines(static_cast<std::size_t>(std::max(count - namedFans, 0)));
    int lastUnnamedLine = namedFans - 1;
    // The force bits' steps: their lookup, clearKey's key information, writeKey's, the write,
    // then after a refusal readKey's key information and the read.
    enum class Force { lookup, clearInfo, writeInfo, write, readInfo, read, done };
    Force force = Force::lookup;
    bool forcePresent = false;
    bool forceCleared = false;
    std::optional<std::uint16_t> forceMask; // read after the clearing was refused
    const std::uint32_t forceSize = forceBitsSize();
    int current = -1; // the fan whose keys the hand-back is at
    bool first = true;
    bool locked = false;
    bool anyWritten = false;
    std::size_t exchanges = 0;
    std::optional<Request> previous;
    for (std::size_t i = begin; i < trace.size(); ++i) {
        const sim::TraceEvent& event = trace[i];
        REQUIRE(event.kind != sim::TraceEvent::Kind::pause, "the hand-back never pauses");
        if (event.kind == sim::TraceEvent::Kind::output) {
            if (event.line == interruptedLine || event.line == needsRootLine ||
                (case_.follow && isFollowClosingLine(event.line))) {
                continue; // judged by checkLastLines or checkFollowLastLines
            }
            const std::optional<int> unnamed = stillManualFan(event.line);
            if (unnamed && *unnamed >= namedFans) {
                REQUIRE(*unnamed<count&& * unnamed> lastUnnamedLine &&
                            (!firstForced || force == Force::done),
                        "fans from 10 on are reported still in manual mode in order, after the "
                        "force bits were looked at: " +
                            event.line);
                lastUnnamedLine = *unnamed;
                unnamedLines[static_cast<std::size_t>(*unnamed - namedFans)] = true;
                current = namedFans;
                continue;
            }
            REQUIRE(current >= 0 && current < namedFans && event.line == stillManualLine(current),
                    "the hand-back prints only that the fan it is at is still in manual mode: " +
                        event.line);
            HandBack& back = fansBack[static_cast<std::size_t>(current)];
            REQUIRE(!back.line, "one line for fan " + std::to_string(current));
            back.line = true;
            continue;
        }
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        ++exchanges;
        if (first) {
            REQUIRE(request.key == "FNum" && request.command == commandKeyInfo,
                    "the hand-back begins with the fan count, not " + request.key);
            first = false;
        }
        if (request.command == commandWrite) {
            REQUIRE(std::all_of(request.value.begin(), request.value.end(),
                                [](std::uint8_t b) { return b == 0; }),
                    "the hand-back writes only zero bytes, to " + request.key);
            anyWritten = anyWritten || request.accepted;
        }
        if (request.key == "FNum") {
            REQUIRE(current < 0 && request.command != commandWrite, "the fan count is read first");
            continue;
        }
        if (request.key == "Ftst") {
            REQUIRE(unlock_ && request.command != commandRead && !locked,
                    "Ftst is locked once, under the unlock");
            locked = request.command == commandWrite;
            continue;
        }
        if (request.key == forceBitsKey) {
            const std::string f = firstForced ? "fan " + std::to_string(*firstForced) : "no fan";
            const bool inPlace = firstForced && force != Force::done && !locked &&
                                 (*firstForced < namedFans
                                      ? current == *firstForced &&
                                            !fansBack[static_cast<std::size_t>(current)].targetAsked
                                      : lastUnnamedLine < namedFans);
            REQUIRE(inPlace, "the force bits are asked about only for the first fan without a "
                             "mode key (" +
                                 f + "), before its target, in one go");
            if (*firstForced == namedFans) {
                current = namedFans; // past the named fans
            }
            const auto expect = [&](std::uint8_t command, const char* what) {
                REQUIRE(request.command == command,
                        "the hand-back asks for the force bits' " + std::string(what) +
                            " here, not with command " + std::to_string(request.command));
            };
            switch (force) {
            case Force::lookup:
                expect(commandKeyInfo, "key information first");
                REQUIRE(current == namedFans ||
                            (previous && previous->command == commandKeyInfo &&
                             !previous->accepted && previous->key == oracle::fanKey(current, "Md")),
                        "the force bits are looked up right after " +
                            oracle::fanKey(current, "Md") + " was not found");
                forcePresent = request.accepted;
                force = forcePresent ? Force::clearInfo : Force::done;
                break;
            case Force::clearInfo:
                expect(commandKeyInfo, "size, before clearing them");
                force = Force::writeInfo;
                break;
            case Force::writeInfo:
                expect(commandKeyInfo, "key information, before writing them");
                // Nothing is written into a key without a size, and nothing read from it.
                force = forceSize > 0 ? Force::write : Force::readInfo;
                break;
            case Force::write:
                expect(commandWrite, "clearing");
                forceCleared = request.accepted;
                force = forceCleared ? Force::done : Force::readInfo;
                break;
            case Force::readInfo:
                expect(commandKeyInfo, "key information, before reading them after the refusal");
                force = forceSize > 0 ? Force::read : Force::done;
                break;
            case Force::read:
                expect(commandRead, "value after the refusal");
                forceMask = maskRead(request);
                force = Force::done;
                break;
            case Force::done:
                break;
            }
            previous = request;
            continue;
        }
        previous = request;
        REQUIRE(force == Force::lookup || force == Force::done,
                "the force bits are cleared, and read after a refusal, without a break: " +
                    request.key);
        const bool isMode = oracle::isFanModeKey(request.key);
        REQUIRE(isMode || oracle::isFanTargetKey(request.key),
                "the hand-back asks only about the fan count, Ftst and the fans' mode and target "
                "keys, not " +
                    request.key);
        const int fan = oracle::fanOf(request.key);
        REQUIRE(fan < fans && fan >= current && !locked,
                "the hand-back goes through the counted fans in order, then locks: " + request.key);
        current = fan;
        HandBack& back = fansBack[static_cast<std::size_t>(fan)];
        const std::optional<std::string>& modeKey = modeKeys[static_cast<std::size_t>(fan)];
        const std::optional<std::string>& targetKey = targetKeys[static_cast<std::size_t>(fan)];
        if (isMode && request.command == commandWrite) {
            REQUIRE(request.key == modeKey && !back.modeWritten && !back.targetWritten,
                    "one write of 0 into fan " + std::to_string(fan) + "'s mode key " +
                        modeKey.value_or("(none)") + ", before its target: " + request.key);
            back.modeWritten = true;
            back.modeAccepted = request.accepted;
        } else if (isMode && request.command == commandRead) {
            REQUIRE(request.key == modeKey && back.modeWritten && !back.modeAccepted &&
                        !back.modeRead && !back.targetWritten,
                    "fan " + std::to_string(fan) +
                        "'s mode key is read back once, only after it refused the 0");
            back.modeRead = true;
            const sim::SimKey& k = *key(request.key);
            back.readsAutomatic = request.accepted && k.size > 0 && k.size <= valueBytes &&
                                  request.replied != manualMode;
        } else if (request.command == commandWrite) {
            REQUIRE(request.key == targetKey && !back.targetWritten,
                    "one write of 0 into fan " + std::to_string(fan) + "'s target key " +
                        targetKey.value_or("(none)") + ": " + request.key);
            back.targetWritten = true;
        } else {
            REQUIRE(request.command == commandKeyInfo,
                    "the hand-back reads no target key: " + request.key);
            back.targetAsked = back.targetAsked || !isMode;
        }
        if (!isMode && firstForced && fan == *firstForced) {
            REQUIRE(force == Force::done,
                    "fan " + std::to_string(fan) +
                        ", the first without a mode key, has the force bits looked at before its "
                        "target: " +
                        request.key);
        }
    }
    const std::size_t bound =
        countExchanges + static_cast<std::size_t>(fans) * releaseExchangesPerFan +
        (unlock_ ? releaseLockExchanges : 0) + (firstForced ? releaseForceExchanges : 0);
    REQUIRE(exchanges <= bound, "the hand-back makes " + std::to_string(exchanges) +
                                    " exchanges, at most " + std::to_string(bound));
    REQUIRE(!first, "the hand-back reads the fan count");
    if (fans == 0) {
        REQUIRE(exchanges <= countExchanges, "without a fan count nothing more is asked");
        return anyWritten;
    }
    const auto forceReleased = [&](int fan) {
        return !forcePresent || forceCleared || (forceMask && !oracle::isForced(*forceMask, fan));
    };
    for (int fan = namedFans; fan < count; ++fan) {
        REQUIRE(unnamedLines[static_cast<std::size_t>(fan - namedFans)] == !forceReleased(fan),
                "fan " + std::to_string(fan) +
                    ", which has no key the tool could name, is reported still in manual mode "
                    "exactly when the force bits were not cleared and its bit does not read clear");
    }
    for (int fan = 0; fan < fans; ++fan) {
        const HandBack& back = fansBack[static_cast<std::size_t>(fan)];
        const std::optional<std::string>& modeKey = modeKeys[static_cast<std::size_t>(fan)];
        const std::string f = "fan " + std::to_string(fan);
        REQUIRE(back.modeWritten == writable(modeKey),
                f + "'s mode key is written with 0 exactly when it has one with a size");
        REQUIRE(!back.modeWritten || back.modeAccepted || back.modeRead,
                f + "'s mode key is read back after it refused the 0");
        // A target cleared under a fan that stays in manual mode would stop the fan.
        const bool leftManual =
            modeKey ? !back.modeAccepted && !back.readsAutomatic : !forceReleased(fan);
        if (leftManual) {
            REQUIRE(!back.targetWritten, f + " keeps its target while still in manual mode");
            REQUIRE(back.line, f + " is reported still in manual mode");
        } else {
            REQUIRE(back.targetWritten == writable(targetKeys[static_cast<std::size_t>(fan)]),
                    f + "'s target is cleared once it left manual mode (or had no mode key)");
            REQUIRE(!back.line, f + " is not reported still in manual mode");
        }
    }
    REQUIRE(!firstForced || force == Force::done,
            "the hand-back looks at the force bits for fan " +
                std::to_string(firstForced.value_or(-1)) +
                ", the first without a mode key, and clears them if the SMC knows them");
    REQUIRE(locked == (unlock_ && known("Ftst") && key("Ftst")->size > 0),
            "the hand-back ends by locking Ftst exactly under the unlock");
    return anyWritten;
}

} // namespace aeridon::fuzz::judge
