#include "fans/followed_fans.h"

#include "fans/fan_keys.h"
#include "fans/manual_mode.h"
#include "fans/release_all.h"
#include "fans/set_all.h"
#include "fans/speed_codec.h"
#include "platform/clock.h"
#include "platform/output.h"

#include <string>

namespace aeridon {
namespace {

// How long a fan may stay out of the run's hands, tried again at every interval, before the run
// gives up: long enough for a sleep and wake and a slow hand-over, short enough that a fan that
// cannot be held does not go unnoticed.
constexpr std::uint64_t lostFanAfterUs = 60'000'000;

// A fan the system takes back more often than this within the window will not be left to the
// run: firmware that reclaims its fans, or a spurious wake loop. A Mac that sleeps and wakes now
// and then stays well below it.
constexpr std::size_t mostTakeBacks = 5;
constexpr std::uint64_t takeBackWindowUs = 10 * 60'000'000ULL;

// A fan the run cannot control, said once.
void announceLeftToSystem(const UncontrollableFan& fan) {
    platform::printError({"follow: fan ", std::to_string(fan.index), " cannot be controlled (",
                          fan.why, "), left to the system"});
}

} // namespace

bool FollowedFans::takeAll(double level) {
    const std::optional<std::uint8_t> count = count_ ? count_ : countFans(smc_, selection_).count;
    const std::size_t knownLeft = leftToSystem_.size();
    TakenFans taken =
        takeFans(smc_, count, selection_, FanTarget::percent(level), strategy_, leftToSystem_);
    count_ = taken.count;
    unlockWritten_ = unlockWritten_ || taken.unlockWritten;
    unfinished_.insert(unfinished_.end(), taken.unfinished.begin(), taken.unfinished.end());
    leftToSystem_.insert(leftToSystem_.end(), taken.leftToSystem.begin(), taken.leftToSystem.end());
    fans_.clear();
    const std::uint64_t now = platform::monotonicMicroseconds();
    for (std::int64_t index = 0; count_ && index < *count_; ++index) {
        if (selection_.includes(index)) {
            Fan& fan = fans_.emplace_back();
            fan.index = index;
            fan.lostSinceUs = now;
            fan.leftToSystem = includesFan(leftToSystem_, index);
        }
    }
    // Both lists are in index order.
    auto fan = fans_.begin();
    for (ControlledFan& controlled : taken.fans) {
        while (fan->index != controlled.index) {
            ++fan;
        }
        fan->control = std::move(controlled);
        fan->held = true;
    }
    if (taken.fans.empty()) {
        return false;
    }
    for (std::size_t i = knownLeft; i < leftToSystem_.size(); ++i) {
        announceLeftToSystem(leftToSystem_[i]);
    }
    return true;
}

std::optional<FansLost> FollowedFans::keepManual(double level, std::int64_t& lost) {
    for (Fan& fan : fans_) {
        if (fan.leftToSystem || (fan.held && stillManual(smc_, *fan.control))) {
            continue;
        }
        if (fan.held) {
            fan.held = false;
            fan.lostSinceUs = platform::monotonicMicroseconds();
        }
        const bool taken = !smc_.interrupted() && take(fan, level);
        if (smc_.interrupted()) {
            return FansLost::interrupted;
        }
        const std::uint64_t now = platform::monotonicMicroseconds();
        if (!taken) {
            if (now - fan.lostSinceUs >= lostFanAfterUs) {
                lost = fan.index;
                return FansLost::notHeld;
            }
            continue;
        }
        fan.held = true;
        platform::printError(
            {"follow: fan ", std::to_string(fan.index), " taken back into manual mode"});
        if (observer_ != nullptr) {
            observer_->event(FollowEvent::takenBack, fan.index);
        }
        while (!fan.takenBackUs.empty() && now - fan.takenBackUs.front() > takeBackWindowUs) {
            fan.takenBackUs.pop_front();
        }
        fan.takenBackUs.push_back(now);
        if (fan.takenBackUs.size() > mostTakeBacks) {
            lost = fan.index;
            return FansLost::reclaimed;
        }
    }
    return std::nullopt;
}

void FollowedFans::writeChangedTargets(double level) {
    for (Fan& fan : fans_) {
        if (!fan.held) {
            continue;
        }
        const std::int64_t target = targetForPercent(*fan.control, level);
        if (target != fan.control->targetRPM) {
            writeTarget(smc_, *fan.control, target);
        }
    }
}

bool FollowedFans::giveBack() {
    // Whole, as the end's hand-back gives them back: a stop signal that comes in the middle ends
    // the run only afterwards, with the hand-back of every end.
    smc_.setInterruptible(false);
    const TakenFans known = taken();
    const bool complete = handBack(smc_, strategy_, &known, selection_).complete;
    smc_.setInterruptible(true);
    if (complete) {
        for (Fan& fan : fans_) {
            fan.held = false;
        }
    }
    return complete;
}

TakenFans FollowedFans::taken() const {
    TakenFans taken{count_, {}, unfinished_, leftToSystem_, unlockWritten_};
    for (const Fan& fan : fans_) {
        if (fan.control) {
            taken.fans.push_back(*fan.control);
        }
    }
    return taken;
}

std::vector<FollowedFanSpeeds> FollowedFans::speeds() {
    if (!speedKeys_ && count_) {
        speedKeys_.emplace();
        for (std::int64_t index = 0; index < *count_; ++index) {
            if (!selection_.includes(index)) {
                continue;
            }
            SpeedKey& found = speedKeys_->emplace_back();
            found.index = index;
            for (std::string_view suffix :
                 {actualSpeedSuffixes.first, actualSpeedSuffixes.second}) {
                const std::string key = fanKeyName(index, suffix);
                if (const std::optional<SMC::KeyInfo> info = smc_.keyInfo(key)) {
                    found.key = key;
                    found.info = *info;
                    break;
                }
            }
        }
    }
    std::vector<FollowedFanSpeeds> speeds;
    if (!speedKeys_) {
        return speeds;
    }
    for (const SpeedKey& speedKey : *speedKeys_) {
        FollowedFanSpeeds& fan = speeds.emplace_back();
        fan.index = speedKey.index;
        for (const Fan& held : fans_) {
            if (held.index == speedKey.index && held.held) {
                fan.targetRPM = held.control->targetRPM;
            }
        }
        if (!speedKey.key.empty()) {
            if (const std::optional<ByteBuffer> value = smc_.readKey(speedKey.key, speedKey.info)) {
                fan.actualRPM = decodeRPM(value->bytes(), speedKey.info.dataType);
            }
        }
    }
    return speeds;
}

bool FollowedFans::take(Fan& fan, double level) {
    // Either way, an unlock that a wake undoes is started again.
    if (fan.control) {
        return retakeFan(smc_, *fan.control, level, strategy_, unlockWritten_);
    }
    FanTake take = takeFan(smc_, fan.index, FanTarget::percent(level), strategy_,
                           HandOverWait::restartUndoneUnlock, &unfinished_);
    unlockWritten_ = unlockWritten_ || take.unlockWritten;
    if (take.uncontrollable) {
        fan.leftToSystem = true;
        leftToSystem_.push_back({fan.index, *take.uncontrollable});
        announceLeftToSystem(leftToSystem_.back());
    }
    fan.control = std::move(take.fan);
    return fan.control.has_value();
}

} // namespace aeridon
