// set-percent's rules: where one fan's turn stands while the judge follows it (set_percent.cpp).
#pragma once

#include <cstdint>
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
    // The target step: the target key "tg", else "Tg"; its size; then writeKey's keyInfo and write.
    enum class Target { pending, secondVariant, ownInfo, writeInfo, write, over };

    Lookup lookup = Lookup::pending;
    Force force = Force::unused;
    int attempt = 1;
    std::uint16_t mask = 0; // what the attempt, or the way back, read of the force bits
    bool forceConfirmed = false;
    Target target = Target::pending;
    std::string targetKey;
    std::string tookManual; // the mode key that last accepted a write of 1, or the force bits
    int targetWrites = 0;
    bool targetAccepted = false;
    bool handedBack = false; // its mode key was written with 0, or its bit given back
    bool rangeLine = false;  // its range was reported unusable
    bool forcedFan = false;  // the force bits answered for it: its turn goes through them

    bool attempting() const { return force >= Force::info && force <= Force::pause; }
};

} // namespace aeridon::fuzz::judge
