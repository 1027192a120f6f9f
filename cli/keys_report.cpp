/*
 * Renders a KeyList in two forms, aligned text and JSON, from the same answers. Both look at a
 * key's information first, since without it there is no type or size, then at its value, then at
 * why the read gave none. keysText builds all its rows before it pads any, because a column's
 * width depends on every row. A request turned down becomes a phrase in the text (turnDownText)
 * and a short word or number in the JSON (jsonTurnDown).
 */
#include "cli/keys_report.h"

#include "cli/json_text.h"
#include "fans/display_value.h"

#include <algorithm>
#include <cstdio>

namespace aeridon {
namespace {

// The result with which the simulator's machine files refuse unless they say otherwise.
constexpr std::uint8_t plainRefusal = 134;

// The types whose decoded value is a whole number.
constexpr std::string_view wholeTypes[] = {"ui8 ", "ui16", "ui32", "flag"};

// The value as status would read it: whole numbers as such, the rest to six significant digits.
std::string decodedText(const ByteBuffer& value, std::string_view type) {
    const std::optional<double> number = decodeDisplayValue(value.bytes(), type);
    if (!number) {
        return "";
    }
    // The type is compared with all four characters, the trailing space of "ui8 " included. Whole
    // numbers need their own format: "%.6g" would show 1234567 as 1.23457e+06.
    const bool whole =
        std::find(std::begin(wholeTypes), std::end(wholeTypes), type) != std::end(wholeTypes);
    char text[64];
    std::snprintf(text, sizeof text, whole ? "%.0f" : "%.6g", *number);
    return text;
}

std::string turnDownText(std::string_view request, const SMC::TurnDown& turnDown) {
    std::string text(request);
    // A failed call is told apart first, so that `result` is shown only for a call that went
    // through.
    if (turnDown.callFailed) {
        return text + " failed";
    }
    return text + " refused (result " + std::to_string(turnDown.result) + ")";
}

// Where a key's value would be: its hex, or why there is none.
std::string valueText(const KeyBook::Entry& answers) {
    if (!answers.info) {
        return answers.infoTurnDown ? turnDownText("key information", *answers.infoTurnDown)
                                    : "no key information";
    }
    if (answers.value) {
        return hexText(answers.value->bytes());
    }
    if (answers.readTurnDown) {
        return turnDownText("read", *answers.readTurnDown);
    }
    // With neither a value nor a refusal, the size decides: a key of size 0 has nothing to show,
    // and any other is reported as too long.
    return answers.info->dataSize == 0 ? "" : "more than 32 bytes";
}

// The width of `text` on a terminal: its characters, not its bytes (a key name may hold Mac OS
// Roman letters beyond ASCII).
std::size_t width(const std::string& text) {
    // Counts the bytes that do not continue a UTF-8 character (10xxxxxx). "é" is C3 A9: the first
    // counts, the second masks to 0x80 and does not.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// `text` padded with spaces to `columns`, on the left for numbers and on the right for words.
std::string cell(const std::string& text, std::size_t columns, bool number = false) {
    const std::size_t used = width(text);
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. Text wider
    // than the column is kept whole.
    const std::string padding(used < columns ? columns - used : 0, ' ');
    return number ? padding + text : text + padding;
}

std::string jsonTurnDown(const SMC::TurnDown& turnDown) {
    if (turnDown.callFailed) {
        return "\"fail\"";
    }
    // Result 134 gives the quoted word, while 135 would give the bare number 135.
    return turnDown.result == plainRefusal ? "\"refuse\"" : std::to_string(turnDown.result);
}

std::string jsonKey(const ListedKey& key) {
    const KeyBook::Entry& answers = key.answers;
    std::string json = "{\"key\": " + jsonString(key.name);
    if (!answers.info) {
        // Key information was turned down: the SMC never told the type, the size or the value.
        return json + ", \"info\": " +
               (answers.infoTurnDown ? jsonTurnDown(*answers.infoTurnDown) : "\"fail\"") + "}";
    }
    json += ", \"type\": " + jsonString(answers.info->dataType);
    if (answers.value) {
        json += ", \"value\": \"" + hexText(answers.value->bytes()) + "\"";
    }
    // A value of 4 bytes with a reported size of 4 needs no "size". If the read was refused,
    // `held` is 0 and "size": 4 is written, so the size is not lost.
    const std::size_t held = answers.value ? answers.value->size() : 0;
    if (answers.info->dataSize != held) {
        json += ", \"size\": " + std::to_string(answers.info->dataSize);
    }
    if (answers.readTurnDown) {
        json += ", \"read\": " + jsonTurnDown(*answers.readTurnDown);
    }
    return json + "}";
}

std::string aboutText(const KeyList& list, const std::optional<std::string>& model) {
    std::string about = "Read by aeridon keys --json (aeridon ";
    about += AERIDON_VERSION;
    about += ") from ";
    about += model ? "a " + *model : std::string("a Mac whose model could not be read");
    about += ": every key its SMC lists, with the type, size and value it reported.";
    // This test must come first: the next branch reads `*list.listing.count`, which exists only
    // when this one fails.
    if (!list.listing.count) {
        about += " The SMC reports no key count, so no key could be listed.";
    } else if (list.listing.stoppedEarly) {
        about += " The SMC stopped listing keys at index " + std::to_string(list.listing.listed) +
                 " of " + std::to_string(*list.listing.count) + ".";
    }
    return about;
}

} // namespace

std::vector<std::string> keysText(const KeyList& list) {
    struct Row {
        std::string index, key, type, size, value, decoded;
    };
    // The heading is an ordinary row, so it counts towards the widths and is padded like the rest.
    std::vector<Row> rows = {{"Index", "Key", "Type", "Size", "Value", "Decoded"}};
    for (const ListedKey& key : list.keys) {
        const KeyBook::Entry& answers = key.answers;
        // The dashes stay when there is no key information; the value column then says why.
        Row row{std::to_string(key.index), key.name, "-", "-", valueText(answers), ""};
        if (answers.info) {
            row.type = answers.info->dataType;
            row.size = std::to_string(answers.info->dataSize);
        }
        if (answers.info && answers.value) {
            row.decoded = decodedText(*answers.value, answers.info->dataType);
        }
        rows.push_back(std::move(row));
    }
    // Five widths for six columns: "Decoded" comes last and is not padded. The order of `cells`
    // below must match the indices used when the lines are built.
    std::size_t widths[5] = {};
    for (const Row& row : rows) {
        const std::string* cells[] = {&row.index, &row.key, &row.type, &row.size, &row.value};
        for (std::size_t i = 0; i < 5; ++i) {
            widths[i] = std::max(widths[i], width(*cells[i]));
        }
    }
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        std::string line = cell(row.index, widths[0], true) + "  " + cell(row.key, widths[1]) +
                           "  " + cell(row.type, widths[2]) + "  " +
                           cell(row.size, widths[3], true) + "  " + cell(row.value, widths[4]) +
                           "  " + row.decoded;
        // Removes the padding and separator left at the end when the decoded cell is empty.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string keysJson(const KeyList& list, const std::optional<std::string>& model) {
    std::string json = "{\n  \"about\": " + jsonString(aboutText(list, model)) + ",\n";
    if (model) {
        json += "  \"model\": " + jsonString(*model) + ",\n";
    }
    json += "  \"keys\": [";
    for (std::size_t i = 0; i < list.keys.size(); ++i) {
        json += (i == 0 ? "\n    " : ",\n    ") + jsonKey(list.keys[i]);
    }
    // An empty list closes its bracket on the same line. Neither form ends with a newline.
    json += list.keys.empty() ? "]\n}" : "\n  ]\n}";
    return json;
}

} // namespace aeridon
