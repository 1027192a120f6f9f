#include "fans/diagnosis.h"

#include "fans/fan_keys.h"
#include "fans/force_bits.h"
#include "fans/speed_codec.h"

#include <algorithm>

namespace aeridon {
namespace {

ShownKey shownKey(KeyBook& book, const std::string& name) {
    return {name, book.info(name), book.read(name)};
}

// The key if the SMC knows it.
std::optional<ShownKey> knownKey(KeyBook& book, const std::string& name) {
    return book.info(name) ? std::optional<ShownKey>(shownKey(book, name)) : std::nullopt;
}

// The first of the fan's two variants that the SMC knows, as set-percent looks for it.
std::optional<ShownKey> fanKey(KeyBook& book, std::int64_t fan, FanKeySuffixes suffixes) {
    const std::optional<std::string> name = book.variant(fan, suffixes);
    return name ? std::optional<ShownKey>(shownKey(book, *name)) : std::nullopt;
}

// The range as set-percent reads it (fan_control's readRange): the minimum key, else its first
// variant all the same, read first; then the maximum; each decoded in its own type (speedRange).
void diagnoseRange(FanDiagnosis& fan) {
    if (!fan.minimumKey.value) {
        fan.rangeProblem = RangeProblem::minimumUnread;
    } else if (!fan.maximumKey.value) {
        fan.rangeProblem = RangeProblem::maximumUnread;
    } else {
        // A key that was read was asked about first.
        const std::string& minimumType = fan.minimumKey.info->dataType;
        const std::string& maximumType = fan.maximumKey.info->dataType;
        fan.range = speedRange(fan.minimumKey.value->bytes(), minimumType,
                               fan.maximumKey.value->bytes(), maximumType);
        if (fan.range) {
            return;
        }
        const auto minimum = decodeMinimumRPM(fan.minimumKey.value->bytes(), minimumType);
        const auto maximum = decodeRPM(fan.maximumKey.value->bytes(), maximumType);
        if (minimum && maximum) {
            fan.ends = SpeedRange{*minimum, *maximum};
        }
        fan.rangeProblem =
            !minimum || !maximum ? RangeProblem::notSpeeds : RangeProblem::minimumNotBelow;
    }
}

FanDiagnosis diagnoseFan(KeyBook& book, const FanStatus& status, FanWriteStrategy strategy,
                         bool hasUnlockKey, const std::optional<ShownKey>& forceBits) {
    const bool hasForceBits = forceBits.has_value();
    FanDiagnosis fan;
    fan.index = status.index;
    fan.status = status;
    fan.actualKey = fanKey(book, fan.index, actualSpeedSuffixes);
    fan.minimumKey =
        shownKey(book, book.variant(fan.index, minimumSpeedSuffixes)
                           .value_or(fanKeyName(fan.index, minimumSpeedSuffixes.first)));
    fan.maximumKey =
        shownKey(book, book.variant(fan.index, maximumSpeedSuffixes)
                           .value_or(fanKeyName(fan.index, maximumSpeedSuffixes.first)));
    diagnoseRange(fan);
    fan.modeKey = fanKey(book, fan.index, modeSuffixes);
    fan.forced = !fan.modeKey && hasForceBits;
    fan.targetKey = fanKey(book, fan.index, targetSpeedSuffixes);

    // set-percent's order: the range, then a mode key or the force bits, then the target key.
    fan.invalidRange = !fan.range;
    fan.noModeKey = !fan.modeKey && !fan.forced;
    fan.noTargetKey = !fan.targetKey;
    if (fan.targetKey && fan.targetKey->info && !isTargetCoding(fan.targetKey->info->dataType)) {
        fan.unknownTargetCoding = fan.targetKey->info->dataType;
    }
    fan.modeUnreadable =
        fan.modeKey ? !fan.modeKey->value : fan.forced && !(forceBits && forceBits->value);
    if (fan.forced) {
        fan.route = TakeRoute::forceBits;
    } else if (strategy == FanWriteStrategy::ftstUnlock) {
        // Without "Ftst" the unlock cannot start, and set-percent goes on to the mode key.
        fan.route = hasUnlockKey ? TakeRoute::unlock : TakeRoute::directForLackOf;
    } else {
        fan.route = TakeRoute::direct;
    }
    const bool systemValue = fan.modeKey && status.modeValue &&
                             *status.modeValue != automaticMode && *status.modeValue != manualMode;
    fan.heldBySystem = systemValue && fan.route != TakeRoute::unlock;
    fan.controllable = !fan.invalidRange && !fan.noModeKey && !fan.noTargetKey &&
                       !fan.unknownTargetCoding && !fan.modeUnreadable && !fan.heldBySystem;
    return fan;
}

} // namespace

Diagnosis diagnose(SMC& smc, const std::string& model, FanWriteStrategy strategy) {
    KeyBook book(smc);
    Diagnosis diagnosis;
    diagnosis.status = readStatus(book, model, strategy);
    diagnosis.unlockKey = knownKey(book, std::string(manualControlKey));
    diagnosis.unlockMissing = book.answeredNoSuchKey(std::string(manualControlKey));
    diagnosis.forceBits = knownKey(book, std::string(forceBitsKey));
    for (const FanStatus& fan : diagnosis.status.fans) {
        diagnosis.fans.push_back(
            diagnoseFan(book, fan, strategy, diagnosis.unlockKey.has_value(), diagnosis.forceBits));
    }
    return diagnosis;
}

bool everyFanControllable(const Diagnosis& diagnosis) {
    return diagnosis.status.fanCount.value_or(0) > 0 &&
           std::all_of(diagnosis.fans.begin(), diagnosis.fans.end(),
                       [](const FanDiagnosis& fan) { return fan.controllable; });
}

} // namespace aeridon
