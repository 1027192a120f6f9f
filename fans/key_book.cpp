/*
 * Keeps one map entry per key and fills it in two stages: the key information first, then the
 * value, which is requested only once the information is there. The decoding methods go through
 * the same stages, so a repeated question costs no new request until forgetValues() clears the
 * values. The walk takes its count from this cache but asks the SMC directly for each name.
 */
#include "fans/key_book.h"

#include "fans/display_value.h"
#include "fans/speed_codec.h"

#include <cmath>

namespace aeridon {

const std::optional<SMC::KeyInfo>& KeyBook::info(const std::string& key) {
    // The entry exists before the SMC is asked, so a failed answer is remembered too and not asked
    // for again.
    const auto [found, added] = entries_.try_emplace(key);
    Entry& entry = found->second;
    if (added) {
        entry.info = smc_.keyInfo(key, &entry.infoTurnDown);
    }
    return entry.info;
}

const std::optional<ByteBuffer>& KeyBook::read(const std::string& key) {
    const std::optional<SMC::KeyInfo>& known = info(key);
    // `known` stays valid here: a map does not move its elements, and info() has already added
    // this one.
    Entry& entry = entries_[key];
    if (!entry.readAsked) {
        entry.readAsked = true;
        entry.value = known ? smc_.readKey(key, *known, &entry.readTurnDown) : std::nullopt;
    }
    return entry.value;
}

void KeyBook::forgetValues() {
    for (auto& [key, entry] : entries_) {
        entry.readAsked = false;
        entry.value.reset();
        entry.readTurnDown.reset();
    }
}

std::optional<std::string> KeyBook::variant(std::int64_t fan, FanKeySuffixes suffixes) {
    for (std::string_view suffix : {suffixes.first, suffixes.second}) {
        std::string key = fanKeyName(fan, suffix);
        if (info(key)) {
            return key;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> KeyBook::rpm(const std::optional<std::string>& key) {
    const auto value = key ? read(*key) : std::nullopt;
    // A value implies that the key and its information are present, so both can be dereferenced.
    const auto number =
        value ? decodeDisplayValue(value->bytes(), info(*key)->dataType) : std::nullopt;
    // Compared before the conversion, which a value beyond any integer would not survive.
    if (!number || !(*number >= 0 && *number <= static_cast<double>(mostShownRPM))) {
        // NaN ends up here too, as it fails both comparisons; so does 100000.4, although it would
        // round to 100000.
        return std::nullopt;
    }
    return std::llround(*number);
}

std::optional<std::int64_t> KeyBook::minimumSpeed(const std::optional<std::string>& key) {
    const auto value = key ? read(*key) : std::nullopt;
    return value ? decodeMinimumRPM(value->bytes(), info(*key)->dataType) : std::nullopt;
}

std::optional<std::int64_t> KeyBook::speed(const std::optional<std::string>& key) {
    const auto value = key ? read(*key) : std::nullopt;
    return value ? decodeRPM(value->bytes(), info(*key)->dataType) : std::nullopt;
}

KeyListing walkKeyList(KeyBook& book,
                       const std::function<void(std::uint32_t, const std::string&)>& visit) {
    KeyListing listing;
    const std::optional<ByteBuffer>& count = book.read(std::string(keyCountKey));
    listing.count = count ? decodeKeyCount(count->bytes()) : std::nullopt;
    for (std::uint32_t index = 0; listing.count && index < *listing.count; ++index) {
        const std::optional<std::string> key = book.smc().keyAtIndex(index, &listing.stop);
        if (!key) {
            listing.stoppedEarly = true;
            return listing;
        }
        // If index 3 finds no key, `listed` stays at 3, for indexes 0 to 2.
        listing.listed = index + 1;
        visit(index, *key);
    }
    return listing;
}

} // namespace aeridon
