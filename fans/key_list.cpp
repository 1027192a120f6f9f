#include "fans/key_list.h"

namespace aeridon {

KeyList readKeyList(SMC& smc) {
    KeyBook book(smc);
    KeyList list;
    list.listing = walkKeyList(book, [&](std::uint32_t index, const std::string& key) {
        // No request goes out for a key without key information or of size 0.
        book.read(key);
        list.keys.push_back({index, key, book.entry(key)});
    });
    return list;
}

} // namespace aeridon
