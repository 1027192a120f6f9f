#include "cli/help.h"

#include "cli/command_table.h"

#include <string_view>

namespace aeridon {
namespace {

// The help fits a terminal of the usual width.
constexpr std::size_t helpWidth = 80;
// Where the text beside a command or an option starts; a name longer than the room before it puts
// its text on the next line.
constexpr std::size_t textColumn = 23;
constexpr std::string_view indent = "  ";

constexpr Option helpOption{.name = "-h, --help", .help = "show this help and exit"};
constexpr Option versionOption{.name = "--version", .help = "show the version and exit"};

// The pieces of `text` that a line may be broken between: words, with a bracketed group kept
// whole ("[--sensor <key|cpu|gpu|hottest>]").
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> found;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (text[i] == ' ' && depth == 0)) {
            if (i > start) {
                found.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        } else if (text[i] == '[' || text[i] == '<') {
            ++depth;
        } else if (text[i] == ']' || text[i] == '>') {
            --depth;
        }
    }
    return found;
}

// `text` broken into lines of at most helpWidth, each piece after a space: the first line
// starting with `first`, the others with `hanging` spaces. A piece longer than a line has a line
// of its own.
std::vector<std::string> wrapped(std::string_view first, std::size_t hanging,
                                 std::string_view text) {
    std::vector<std::string> lines{std::string(first)};
    bool placed = false; // a piece is on the last line
    for (std::string_view piece : pieces(text)) {
        if (placed && lines.back().size() + 1 + piece.size() > helpWidth) {
            lines.emplace_back(hanging, ' ');
            placed = false;
        }
        if (placed) {
            lines.back() += ' ';
        }
        lines.back() += piece;
        placed = true;
    }
    return lines;
}

// `label` (a synopsis or an option), its later lines under the word after its first, then `text`
// in the text column beside it, or below it when the label leaves no room.
void addEntry(std::vector<std::string>& lines, std::string_view label, std::string_view text) {
    const std::size_t space = label.find(' ');
    std::vector<std::string> labelLines =
        wrapped(indent, indent.size() + (space == std::string_view::npos ? 0 : space + 1), label);
    std::string last = std::move(labelLines.back());
    labelLines.pop_back();
    lines.insert(lines.end(), labelLines.begin(), labelLines.end());
    if (last.size() + 2 > textColumn) {
        lines.push_back(last);
        last.clear();
    }
    last.resize(textColumn, ' ');
    const std::vector<std::string> textLines = wrapped(last, textColumn, text);
    lines.insert(lines.end(), textLines.begin(), textLines.end());
}

// An option as its line of help names it: "--fan <list>", "--watch [<seconds>]".
std::string optionLabel(const Option& option) {
    std::string label(option.name);
    if (!option.value.empty()) {
        label += option.valueOptional ? " [" : " ";
        label += option.value;
        label += option.valueOptional ? "]" : "";
    }
    return label;
}

// `text` as a sentence: its first letter upper case, a full stop at its end.
std::string sentence(std::string_view text) {
    std::string written(text);
    if (!written.empty() && written[0] >= 'a' && written[0] <= 'z') {
        written[0] = static_cast<char>(written[0] - 'a' + 'A');
    }
    return written + ".";
}

} // namespace

std::vector<std::string> generalHelp() {
    std::vector<std::string> lines{"Usage: aeridon <command>", "", "Commands:"};
    for (const Command* command : commandTable()) {
        addEntry(lines, synopsis(*command), command->summary);
    }
    lines.insert(lines.end(), {"", "Options:"});
    addEntry(lines, optionLabel(helpOption), helpOption.help);
    addEntry(lines, optionLabel(versionOption), versionOption.help);
    lines.insert(lines.end(), {"", "aeridon <command> --help shows what a command takes.",
                               "Writing to the SMC needs root: run the commands with sudo."});
    return lines;
}

std::vector<std::string> commandHelp(const Command& command) {
    // The usage line, its later lines under the word after the command's name.
    constexpr std::string_view usage = "Usage: aeridon ";
    std::vector<std::string> lines =
        wrapped(usage, usage.size() + command.name.size() + 1, synopsis(command));
    lines.emplace_back();
    const std::vector<std::string> summary = wrapped("", 0, sentence(command.summary));
    lines.insert(lines.end(), summary.begin(), summary.end());
    lines.emplace_back();
    if (!command.operand.empty()) {
        lines.emplace_back("Arguments:");
        addEntry(lines, command.operand, command.operandHelp);
        lines.emplace_back();
    }
    lines.emplace_back("Options:");
    for (const Option& option : command.options) {
        addEntry(lines, optionLabel(option), option.help);
    }
    addEntry(lines, optionLabel(helpOption), helpOption.help);
    return lines;
}

} // namespace aeridon
