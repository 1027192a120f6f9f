// What the SMC answers about its keys, asked once per key for a whole command, and the one walk
// of the key list. Shared by the commands that read many keys (status, keys, doctor) and by the
// search for temperature sensors, so that a key costs at most one key-information request and
// one read however many parts of a command look at it.
#pragma once

#include "fans/fan_keys.h"
#include "smc/byte_buffer.h"
#include "smc/smc.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace aeridon {

// Far above any fan's speed (the fastest turn about 7,000 RPM) yet below any value that a float
// garbled by the SMC gives: what status shows of a speed at most.
inline constexpr std::int64_t mostShownRPM = 100'000;

class KeyBook {
  public:
    // What the SMC answered about one key so far.
    struct Entry {
        std::optional<SMC::KeyInfo> info;
        std::optional<SMC::TurnDown> infoTurnDown; // how key information was turned down
        bool readAsked = false;                    // read() was called for the key
        std::optional<ByteBuffer> value;
        std::optional<SMC::TurnDown> readTurnDown; // how the read was turned down
    };

    explicit KeyBook(SMC& smc) : smc_(smc) {}

    SMC& smc() { return smc_; }

    // The key's size and type, asked the first time only. Absent as SMC::keyInfo.
    const std::optional<SMC::KeyInfo>& info(const std::string& key);

    // The key's value, read the first time only, with its key information; absent as
    // SMC::readKey (no request for a key without information or of size 0).
    const std::optional<ByteBuffer>& read(const std::string& key);

    // Forgets every value read so far, and how a read was turned down, and keeps the key
    // information: the next read() of a key reads it again, and asks nothing else about it. For a
    // command that shows the same keys again and again.
    void forgetValues();

    // What was asked and answered about the key so far (nothing is asked here).
    const Entry& entry(const std::string& key) { return entries_[key]; }

    // Whether the SMC answered the key's information request that it has no such key: not busy,
    // not refusing, but without it. False when the key was not asked about (nothing is asked
    // here).
    bool answeredNoSuchKey(const std::string& key) {
        const std::optional<SMC::TurnDown>& turnedDown = entry(key).infoTurnDown;
        return turnedDown && turnedDown->noSuchKey();
    }

    // The first of the fan's two variants that the SMC knows.
    std::optional<std::string> variant(std::int64_t fan, FanKeySuffixes suffixes);

    // The key's value as a whole RPM, decoded in its own type (the display codings). Absent, as
    // unreadable, outside 0 to mostShownRPM: no fan turns there, and a garbled value must not
    // show as a speed.
    std::optional<std::int64_t> rpm(const std::optional<std::string>& key);

    // A fan's minimum as every command reads it (decodeMinimumRPM), in the key's own type.
    std::optional<std::int64_t> minimumSpeed(const std::optional<std::string>& key);

    // The key's value as a fan speed, decoded in its own type by the speed codec (decodeRPM): how
    // every command reads the ends of a fan's range.
    std::optional<std::int64_t> speed(const std::optional<std::string>& key);

  private:
    SMC& smc_;
    std::map<std::string, Entry> entries_;
};

// How a walk of the key list went.
struct KeyListing {
    std::optional<std::uint32_t> count; // what "#KEY" holds; absent when it cannot be read
    std::uint32_t listed = 0;           // the keys named, at indexes 0 to listed - 1
    // The request for index `listed` found no key before the count was reached; `stop` says how
    // the SMC turned it down.
    bool stoppedEarly = false;
    std::optional<SMC::TurnDown> stop;
};

// Walks the keys the SMC lists, in its own order: reads "#KEY" through `book`, then asks for the
// key at each index from 0 up and hands each to `visit` with its index as soon as it is named.
// Ends at the count, or at the first index that finds no key, whichever comes first: a count that
// is wrong, or hostile, must not make billions of requests. Asks nothing else itself.
KeyListing walkKeyList(KeyBook& book,
                       const std::function<void(std::uint32_t, const std::string&)>& visit);

} // namespace aeridon
