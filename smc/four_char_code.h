// Conversions between SMC key and type texts and the 32-bit codes that travel in the parameter
// block. Texts are UTF-8; a code holds four characters, the first in the most significant byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace aeridon {

// Packs the first four Unicode scalar values of `text` (fewer if it is shorter): for each in
// turn, the code is shifted left by 8 bits within 32 bits and the scalar added. "FNum" gives
// 0x464E756D, "AB" gives 0x4142, the empty text 0. Invalid UTF-8 counts as U+FFFD.
std::uint32_t fourCharCode(std::string_view text);

// The code of a text that can name an SMC key: exactly four characters, each in U+0000-U+00FF
// so that it fills exactly one byte of the code. Absent for any other text; five-character
// names such as "F10md" are the case that matters.
std::optional<std::uint32_t> keyCode(std::string_view key);

// The four bytes of `code`, most significant first, decoded as Mac OS Roman into UTF-8. Always
// four characters: zero bytes and spaces are kept as they are.
std::string fourCharString(std::uint32_t code);

} // namespace aeridon
