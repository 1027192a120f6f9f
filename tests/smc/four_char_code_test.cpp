#include "smc/four_char_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace aeridon {
namespace {

TEST(FourCharCode, PacksUpToFourScalarsFirstMostSignificant) {
    struct Case {
        const char* text;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"", 0},
        {"AB", 0x4142}, // fewer than four: no padding
        {"FNum", 0x464e756d},
        {"Ftst", 0x46747374},
        {"F10md", 0x4631306d}, // only the first four count
        {"\xc3\xa9", 0xe9},    // U+00E9 is one scalar, one byte of the code
        {"flt ", 0x666c7420},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fourCharCode(c.text), c.code) << '"' << c.text << '"';
    }
}

TEST(KeyCode, TakesOnlyFourCharactersThatFitOneByteEach) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> code;
    };
    const Case cases[] = {
        {"Ftst", 0x46747374},
        {"F0Md", 0x46304d64},
        {"Ftt", std::nullopt},
        {"F10md", std::nullopt},
        {"", std::nullopt},
        {"F\xc3\xa9"
         "ab",
         0x46e96162}, // U+00E9 is Latin-1: one byte of the code
        {"F\xe2\x82\xac"
         "ab",
         std::nullopt}, // U+20AC needs more than one byte
        // CR LF is one user-perceived character made of two scalars: three characters in all.
        {"a\r\nb", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyCode(c.text), c.code) << '"' << c.text << '"';
    }
}

TEST(FourCharString, DecodesFourMacOSRomanBytesMostSignificantFirst) {
    struct Case {
        std::uint32_t code;
        std::string text;
    };
    const Case cases[] = {
        {0x666c7420, "flt "}, // the trailing space stays
        {0x46747374, "Ftst"},
        {0, std::string(4, '\0')}, // zero bytes are kept, not trimmed
        {0x00756938, std::string("\0ui8", 4)},
        // 80 Ä, A5 •, DB €, FF ˇ: bytes above ASCII decode to the Mac OS Roman characters.
        {0x80a5dbff, "\xc3\x84\xe2\x80\xa2\xe2\x82\xac\xcb\x87"},
        // F0 is the Apple logo, in the private use area.
        {0x41f04243, "A\xef\xa3\xbf"
                     "BC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fourCharString(c.code), c.text) << std::hex << c.code;
    }
}

} // namespace
} // namespace aeridon
