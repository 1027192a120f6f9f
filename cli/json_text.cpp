/*
 * Quotes a string for JSON in one pass over its bytes, with no check that they are valid UTF-8.
 */
#include "cli/json_text.h"

#include <cstdio>

namespace aeridon {

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte would otherwise compare below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

} // namespace aeridon
