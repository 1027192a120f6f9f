// Every key the SMC lists, with what the SMC answered about each: what `keys` shows, as a table
// or as a machine file for the simulator. Read once each, never written.
#pragma once

#include "fans/key_book.h"
#include "smc/smc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace aeridon {

struct ListedKey {
    std::uint32_t index = 0;
    std::string name;
    // Its key information and, where that was answered, its value or how the read went.
    KeyBook::Entry answers;
};

struct KeyList {
    std::vector<ListedKey> keys; // in the SMC's order, from index 0
    KeyListing listing;
};

// Walks the key list once (walkKeyList) and asks about each listed key once, reading each that
// has a size once; "#KEY", read to count the keys, is not asked again. Writes nothing. A key
// that the SMC lists but does not answer for is listed all the same, with how it was turned
// down.
KeyList readKeyList(SMC& smc);

} // namespace aeridon
