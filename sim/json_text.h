// The text forms that the simulator's machine and state files share: JSON itself, hex byte
// strings, and names quoted in one-line error messages.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon::sim {

// The JSON value of `text`. Absent, with `error` saying why, when it is not valid JSON or holds
// a number too large for a double.
std::optional<nlohmann::json> parseJson(std::string_view text, std::string& error);

// Parses "00 00 96 44"-style hex text: pairs of hex digits, spaces allowed between bytes.
// Absent when the text is malformed or holds more than `maxBytes` bytes.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text, std::size_t maxBytes);

// The bytes as lowercase hex pairs separated by single spaces.
std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count);

// `text` with each control character (below 0x20, and 0x7F) written as \u00XX, so that a name
// taken from a file cannot break the one-line error message that quotes it.
std::string escapeControlCharacters(std::string_view text);

} // namespace aeridon::sim
