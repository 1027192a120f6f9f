/*
 * Turns a finished diagnosis into the lines of a report and does no reading of its own. Small
 * helpers each word one fact, and `doctorText` lays their results out in aligned columns: the Mac
 * first, then each fan, the sensor groups and a closing verdict. Whatever is absent or could not
 * be read becomes words in its place, so one gap does not cut the report short.
 */
#include "cli/doctor_report.h"

#include "fans/display_value.h"
#include "fans/fan_keys.h"
#include "fans/text.h"

#include <algorithm>
#include <cstdio>

namespace aeridon {
namespace {

// Labels in one column, their text after them: the report's, a fan's and a sensor group's.
constexpr std::size_t labelColumns = 10;
// "target" and "actual", the longest labels of a fan, have six letters, which leaves two spaces
// before the text.
constexpr std::size_t fanLabelColumns = 8;
constexpr std::size_t groupLabelColumns = 9; // "wireless" and a space

// Pads the label to the column, but leaves at least one space after a label that fills it or runs
// past it. Calls can be nested: the text of an outer label may itself be a labelled text, which
// gives two columns on one line.
std::string labelled(std::string_view label, const std::string& text,
                     std::size_t columns = labelColumns) {
    std::string line(label);
    line.resize(std::max(columns, line.size() + 1), ' ');
    return line + text;
}

std::string quoted(const std::string& type) {
    return "\"" + type + "\"";
}

std::string bytesText(std::uint32_t size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// `"ui8 ", 1 byte`: the type and size the SMC reported for a key.
std::string infoText(const SMC::KeyInfo& info) {
    return quoted(info.dataType) + ", " + bytesText(info.dataSize);
}

// A key that the whole Mac shares, such as "Ftst": its value and what it is, or that it is absent.
std::string sharedKeyText(const std::optional<ShownKey>& key) {
    // Three outcomes are kept apart: no such key, a key whose value was read, and a key that
    // exists but would not give its value, which still shows its type and size. A key that is
    // present must carry its `info`, since that is dereferenced unchecked.
    if (!key) {
        return "none";
    }
    const std::string info = joined({"(", infoText(*key->info), ")"});
    return key->value ? joined({hexText(key->value->bytes()), " ", info})
                      : joined({info, ", cannot be read"});
}

std::string strategyText(const StrategyChoice& choice) {
    return choice.strategy == FanWriteStrategy::ftstUnlock ? "unlock through Ftst" : "direct";
}

std::string keysText(const KeyListing& listing) {
    if (!listing.count) {
        return "#KEY cannot be read, so the keys cannot be listed";
    }
    // The count the SMC reports is kept even when the listing broke off, so the reader sees both
    // how many keys there should be and where it stopped.
    std::string text = std::to_string(*listing.count);
    if (listing.stoppedEarly) {
        text += ", but the SMC stopped listing them at index " + std::to_string(listing.listed);
    }
    return text;
}

// The fan's own mode key comes first, and its bit in the shared force bits is used when it has
// none. `reads` words the value the same way for both, and is called just where there is a source
// to read from.
std::string modeText(const FanDiagnosis& fan) {
    const auto reads = [&fan]() -> std::string {
        if (!fan.status.modeValue) {
            return "cannot be read";
        }
        const std::uint8_t mode = *fan.status.modeValue;
        if (mode == automaticMode) {
            return "automatic";
        }
        if (mode == manualMode) {
            return "manual";
        }
        // Any mode other than the two named ones counts as the system's, and its number is shown
        // so that the report keeps the raw value.
        return "held by the system (" + std::to_string(mode) + ")";
    };
    if (fan.modeKey) {
        return fan.modeKey->name + " (" + infoText(*fan.modeKey->info) + "): " + reads();
    }
    if (fan.forced) {
        return "none; its bit " + std::to_string(fan.index) + " in FS!: " + reads();
    }
    return "none, and no FS!";
}

std::string targetText(const FanDiagnosis& fan) {
    return fan.targetKey ? fan.targetKey->name + " (" + quoted(fan.targetKey->info->dataType) + ")"
                         : "none";
}

// How the range's keys are coded: their type, or each key's when they differ.
std::string rangeCoding(const FanDiagnosis& fan) {
    const std::string& minimumType = fan.minimumKey.info->dataType;
    const std::string& maximumType = fan.maximumKey.info->dataType;
    if (minimumType == maximumType) {
        return quoted(minimumType);
    }
    return quoted(minimumType) + " (" + fan.minimumKey.name + ") and " + quoted(maximumType) +
           " (" + fan.maximumKey.name + ")";
}

// A valid range is shown with its coding; otherwise the problem picks the wording. The two unread
// cases name the key alone and stay away from `rangeCoding`, which dereferences the `info` of both
// keys.
std::string rangeText(const FanDiagnosis& fan) {
    if (fan.range) {
        return std::to_string(fan.range->minimum) + " to " + std::to_string(fan.range->maximum) +
               " RPM, coded as " + rangeCoding(fan);
    }
    switch (fan.rangeProblem) {
    case RangeProblem::minimumUnread:
        return "invalid: " + fan.minimumKey.name + " cannot be read";
    case RangeProblem::maximumUnread:
        return "invalid: " + fan.maximumKey.name + " cannot be read";
    case RangeProblem::notSpeeds:
        return "invalid: " + fan.minimumKey.name + " and " + fan.maximumKey.name +
               " are not both speeds, coded as " + rangeCoding(fan);
    // These leave the switch for the text below. Listing every case without a default lets a
    // compiler warn when a new problem is added and not handled here.
    case RangeProblem::minimumNotBelow:
    case RangeProblem::none:
        break;
    }
    // The two speeds are quoted when they are known; without them the message states the problem
    // alone.
    if (fan.ends) {
        return "invalid: the minimum " + std::to_string(fan.ends->minimum) +
               " RPM is not below the maximum " + std::to_string(fan.ends->maximum) + " RPM";
    }
    return "invalid: the minimum is not below the maximum";
}

std::string actualText(const FanDiagnosis& fan) {
    if (!fan.actualKey) {
        return "none";
    }
    // A missing key has already returned "none", so "cannot be read" here means that the key
    // exists but gave no speed.
    return fan.status.actualRPM ? std::to_string(*fan.status.actualRPM) + " RPM" : "cannot be read";
}

std::string verdictText(const FanDiagnosis& fan) {
    if (fan.controllable) {
        // Empty for a fan without a mode key. The force bits route does not use it.
        const std::string modeKey = fan.modeKey ? fan.modeKey->name : "";
        switch (fan.route) {
        case TakeRoute::direct:
            return "can be controlled: directly, through " + modeKey;
        case TakeRoute::unlock:
            return "can be controlled: unlock through Ftst, then " + modeKey +
                   ", about 4 s per fan";
        case TakeRoute::directForLackOf:
            return "can be controlled: directly, through " + modeKey +
                   ", as there is no Ftst to unlock";
        case TakeRoute::forceBits:
            return "can be controlled: through its bit in FS!";
        }
    }
    // Several reasons can hold at once, and all of them are listed. With no target key and an
    // unreadable mode the text ends "no target key, a mode that cannot be read".
    std::string reasons;
    const auto add = [&reasons](bool applies, const char* reason) {
        if (applies) {
            reasons += reasons.empty() ? "" : ", ";
            reasons += reason;
        }
    };
    add(fan.invalidRange, "an invalid range");
    add(fan.noModeKey, "no mode key and no force bits");
    add(fan.noTargetKey, "no target key");
    add(fan.modeUnreadable, "a mode that cannot be read");
    add(fan.heldBySystem, "a mode the system holds, with no unlock to take it from the system");
    // Kept apart from `add`, whose reason is a fixed string: this one is built from the coding,
    // which may be dereferenced only when it is present.
    if (fan.unknownTargetCoding) {
        reasons += reasons.empty() ? "" : ", ";
        reasons += "a target key coded as " + *fan.unknownTargetCoding +
                   ", in which Aeridon does not write speeds";
    }
    return "cannot be controlled: " + reasons;
}

// The sensors of a group: how many, and the hottest.
std::string groupText(const std::vector<SensorReading>& sensors, SensorGroup group) {
    std::size_t count = 0;
    const SensorReading* hottest = nullptr;
    for (const SensorReading& sensor : sensors) {
        if (sensor.group == group) {
            ++count;
            // The strict comparison keeps the first of equally hot sensors, so the result follows
            // the order of the readings. `hottest` stays null only when the group has no sensor.
            if (hottest == nullptr || sensor.celsius > hottest->celsius) {
                hottest = &sensor;
            }
        }
    }
    if (hottest == nullptr) {
        return "none";
    }
    char celsius[32];
    // Two decimals, so 61.456 shows as 61.46. The size passed in makes an overlong number be cut
    // off rather than overrun the buffer.
    std::snprintf(celsius, sizeof celsius, "%.2f", hottest->celsius);
    std::string text = std::to_string(count) + ", hottest " + hottest->key + " " + celsius + " °C";
    if (!hottest->label.empty()) {
        text += joined({" (", hottest->label, ")"});
    }
    return text;
}

// Whether any sensor is of `group`.
bool anyOf(const std::vector<SensorReading>& sensors, SensorGroup group) {
    return std::any_of(sensors.begin(), sensors.end(),
                       [&](const SensorReading& sensor) { return sensor.group == group; });
}

// "0", "0 and 1", "0, 1 and 2".
std::string listed(const std::vector<std::int64_t>& fans) {
    std::string text;
    for (std::size_t i = 0; i < fans.size(); ++i) {
        // The first item is tested before the last, so a single fan gets no separator. For three
        // fans the pieces are "0", ", 1" and " and 2".
        text += i == 0 ? "" : i + 1 == fans.size() ? " and " : ", ";
        text += std::to_string(fans[i]);
    }
    return text;
}

std::string verdictOfTheMac(const Diagnosis& diagnosis) {
    // An unread count and a count of zero must be answered before the fans are looked at: with an
    // empty list of fans, nothing would be stuck and the text would claim that every fan can be
    // controlled.
    if (!diagnosis.status.fanCount) {
        return "The SMC reports no fan count: Aeridon cannot tell which fans there are.";
    }
    if (*diagnosis.status.fanCount == 0) {
        return "This Mac has no fans: there is nothing for Aeridon to control.";
    }
    std::vector<std::int64_t> stuck;
    for (const FanDiagnosis& fan : diagnosis.fans) {
        if (!fan.controllable) {
            stuck.push_back(fan.index);
        }
    }
    if (stuck.empty()) {
        return "Every fan can be controlled.";
    }
    return (stuck.size() == 1 ? "Fan " : "Fans ") + listed(stuck) + " cannot be controlled.";
}

} // namespace

// `root` changes only the wording of its own line; the verdicts on the fans come from the
// diagnosis whoever runs the command.
std::vector<std::string> doctorText(const Diagnosis& diagnosis, const StrategyChoice& choice,
                                    bool root) {
    const Status& status = diagnosis.status;
    std::vector<std::string> lines = {
        labelled("Model", status.model + ": " + strategyText(choice) + " (" +
                              std::string(choice.rule) + ")"),
        labelled("Root", root ? "yes" : "no: set-percent, set-rpm, auto and follow need sudo"),
        labelled("Keys", keysText(status.keyListing)),
        labelled("Ftst", diagnosis.unlockMissing ? std::string(noUnlockKeyText)
                                                 : sharedKeyText(diagnosis.unlockKey)),
        labelled("FS!", sharedKeyText(diagnosis.forceBits)),
    };
    for (const FanDiagnosis& fan : diagnosis.fans) {
        const std::string indent(labelColumns, ' ');
        lines.push_back("");
        // The fan's number fills the first ten columns and "mode" starts the next. The fan's other
        // lines begin with ten spaces instead, so their labels stand under "mode" and the texts
        // after them start at column 18, counted from 0.
        lines.push_back(labelled("Fan " + std::to_string(fan.index),
                                 labelled("mode", modeText(fan), fanLabelColumns)));
        lines.push_back(indent + labelled("target", targetText(fan), fanLabelColumns));
        lines.push_back(indent + labelled("range", rangeText(fan), fanLabelColumns));
        lines.push_back(indent + labelled("actual", actualText(fan), fanLabelColumns));
        lines.push_back(indent + verdictText(fan));
    }
    lines.push_back("");
    // cpu and gpu always, since follow steers by them; the other groups where the Mac has any.
    constexpr SensorGroup groups[] = {
        SensorGroup::cpu,      SensorGroup::gpu,     SensorGroup::memory,
        SensorGroup::battery,  SensorGroup::storage, SensorGroup::ambient,
        SensorGroup::wireless, SensorGroup::power,   SensorGroup::other};
    for (const SensorGroup group : groups) {
        if (group != SensorGroup::cpu && group != SensorGroup::gpu &&
            !anyOf(status.sensors, group)) {
            continue;
        }
        // The heading goes with cpu, which is first in the list and never skipped, so it appears
        // exactly once. The other groups get an empty label, padded to the same width.
        lines.push_back(labelled(
            group == SensorGroup::cpu ? "Sensors" : "",
            labelled(groupName(group), groupText(status.sensors, group), groupLabelColumns)));
    }
    lines.push_back("");
    lines.push_back(verdictOfTheMac(diagnosis));
    return lines;
}

} // namespace aeridon
