// The requests of a simulated Mac's trace as its operations show them ("info F0Md", "read FNum",
// "write FS!  00 00"): the key each names, and how many name a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon::test {

// The key that a request names; absent for any other operation (a pause, a signal).
inline std::optional<std::string> requestedKey(const std::string& op) {
    for (const char* command : {"info ", "read ", "write "}) {
        const std::string prefix = command;
        if (op.starts_with(prefix) && op.size() >= prefix.size() + 4) {
            return op.substr(prefix.size(), 4);
        }
    }
    return std::nullopt;
}

// The requests among `ops` that name `key`, whatever their command: the count the SMC keeps for
// a key's absent_calls.
inline std::uint32_t requestsNaming(const std::vector<std::string>& ops, const std::string& key) {
    std::uint32_t count = 0;
    for (const std::string& op : ops) {
        count += requestedKey(op) == key ? 1 : 0;
    }
    return count;
}

} // namespace aeridon::test
