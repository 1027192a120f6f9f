/*
 * Converts between the text of files and messages and the values behind it. Malformed JSON or hex
 * comes back as an empty optional, and parseHexBytes reads what formatHexBytes writes.
 */
#include "sim/json_text.h"

#include <cstdio>

namespace aeridon::sim {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<nlohmann::json> parseJson(std::string_view text, std::string& error) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        error = "not valid JSON (at byte " + std::to_string(e.byte) + ")";
    } catch (const nlohmann::json::out_of_range&) {
        // JSON allows a number such as 1e400, but the parser cannot hold it and says so with
        // this exception rather than a parse_error.
        error = "a number too large to hold";
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text,
                                                       std::size_t maxBytes) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        // Spaces are skipped between pairs but not inside one: "0096" and "00 96" both give two
        // bytes, while "0 0" is refused.
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // The capacity is tested when another byte is about to be added, so exactly `maxBytes`
        // bytes, even with spaces after them, still pass.
        if (i + 1 >= text.size() || hexDigit(text[i]) < 0 || hexDigit(text[i + 1]) < 0 ||
            bytes.size() == maxBytes) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
        i += 2;
    }
    return bytes;
}

std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i > 0) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

std::string escapeControlCharacters(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would count as
        // below 0x20; as unsigned values they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace aeridon::sim
