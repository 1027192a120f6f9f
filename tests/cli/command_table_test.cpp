// The command table holds what the commands take, and every text that shows it is held against
// the table: each command's --help, the general --help, the manual page's synopsis and the
// usage lines of docs/commands.md. So they cannot drift from the parsers again.
#include "cli/command_table.h"
#include "cli/help.h"

#include "support/run_tool.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon {
namespace {

// `text` with every run of spaces made one space, and none at either end.
std::string collapsed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) {
            continue;
        }
        out += c;
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// A synopsis as the manual page sets it in type: placeholders without their angle brackets.
std::string withoutAngles(std::string text) {
    std::erase(text, '<');
    std::erase(text, '>');
    return text;
}

// The words of a line of roff macro arguments: split at spaces, a quoted text one word.
std::vector<std::string> macroArguments(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) {
                words.push_back(word);
            }
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) {
        words.push_back(word);
    }
    return words;
}

// The text a roff line sets: the arguments of .B and .I joined by spaces, those of the
// alternating macros (.BR, .IR, .RB, .RI) run together, and "\-" as "-".
std::string setText(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string macro = line.substr(0, space);
    const std::vector<std::string> words =
        macroArguments(space == std::string::npos ? "" : line.substr(space + 1));
    std::string text;
    for (const std::string& word : words) {
        if ((macro == ".B" || macro == ".I") && !text.empty()) {
            text += ' ';
        }
        text += word;
    }
    std::string unescaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\-") == 0) {
            unescaped += '-';
            ++i;
        } else {
            unescaped += text[i];
        }
    }
    return unescaped;
}

// The lines of the manual page's SYNOPSIS, each as it is set ("aeridon set-percent 0-100
// [--fan list]").
std::vector<std::string> manualSynopsis() {
    std::istringstream page(test::readFile(test::sourcePath("aeridon.1")));
    std::vector<std::string> lines;
    std::string current;
    bool inSynopsis = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH")) {
            if (inSynopsis) {
                break;
            }
            inSynopsis = line == ".SH SYNOPSIS";
            continue;
        }
        if (!inSynopsis) {
            continue;
        }
        if (line == ".br") {
            lines.push_back(current);
            current.clear();
            continue;
        }
        if (!current.empty()) {
            current += ' ';
        }
        current += setText(line);
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

// The usage lines of the commands' page, from the block under "## Usage", each with its
// continuation lines.
std::vector<std::string> commandsPageUsage() {
    std::istringstream readme(test::readFile(test::sourcePath("docs/commands.md")));
    std::vector<std::string> lines;
    bool inUsage = false;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "## Usage") {
            inUsage = true;
        } else if (inUsage && line.starts_with("```")) {
            if (inBlock) {
                break;
            }
            inBlock = true;
        } else if (inBlock && line.starts_with(" ") && !lines.empty()) {
            lines.back() += " " + line;
        } else if (inBlock) {
            lines.push_back(line);
        }
    }
    for (std::string& line : lines) {
        line = collapsed(line);
    }
    return lines;
}

// Each line that names a command of the table, by the command's name.
std::map<std::string, std::string> byCommand(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> found;
    for (const std::string& line : lines) {
        constexpr std::string_view tool = "aeridon ";
        if (!line.starts_with(tool)) {
            continue;
        }
        const std::string rest = line.substr(tool.size());
        const std::string name = rest.substr(0, rest.find(' '));
        if (findCommand(name) != nullptr) {
            EXPECT_FALSE(found.contains(name)) << name << " twice";
            found[name] = rest;
        }
    }
    return found;
}

TEST(CommandTable, HasTheEightCommandsByExactName) {
    std::vector<std::string> names;
    for (const Command* command : commandTable()) {
        names.emplace_back(command->name);
        EXPECT_EQ(findCommand(command->name), command);
        EXPECT_NE(command->parse, nullptr) << command->name;
        EXPECT_FALSE(command->summary.empty()) << command->name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"set-percent", "set-rpm", "auto", "status", "follow",
                                               "keys", "doctor", "service"}));
    for (const char* word : {"Auto", "SET-PERCENT", "auto ", "", "--help"}) {
        EXPECT_EQ(findCommand(word), nullptr) << word;
    }
}

// A command's help begins with its usage line (a long one goes on over the next lines), and names
// its operand and every option with its value, each on a line of its own.
TEST(CommandTable, EachCommandsHelpShowsItsUsageAndOptions) {
    for (const Command* command : commandTable()) {
        SCOPED_TRACE(command->name);
        const std::vector<std::string> lines = commandHelp(*command);
        std::string usage;
        std::size_t line = 0;
        for (; line < lines.size() && !lines[line].empty(); ++line) {
            usage += " " + lines[line];
            EXPECT_LE(lines[line].size(), 80u) << lines[line];
        }
        EXPECT_EQ(collapsed(usage), usageLine(*command));
        std::vector<std::string> labels;
        for (; line < lines.size(); ++line) {
            EXPECT_LE(lines[line].size(), 80u) << lines[line];
            if (lines[line].starts_with("  ") && lines[line][2] != ' ') {
                labels.push_back(collapsed(lines[line]));
            }
        }
        std::vector<std::string> expected;
        if (!command->operand.empty()) {
            expected.emplace_back(command->operand);
        }
        for (const Option& option : command->options) {
            std::string label(option.name);
            if (!option.value.empty()) {
                label += option.valueOptional ? " [" : " ";
                label += option.value;
                label += option.valueOptional ? "]" : "";
            }
            expected.push_back(label);
        }
        expected.emplace_back("-h, --help");
        ASSERT_EQ(labels.size(), expected.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(labels[i].starts_with(expected[i])) << labels[i];
        }
    }
}

// --help lists every command with its synopsis, in the table's order.
TEST(CommandTable, TheGeneralHelpListsEveryCommand) {
    std::string help;
    for (const std::string& line : generalHelp()) {
        EXPECT_LE(line.size(), 80u) << line;
        help += line + "\n";
    }
    EXPECT_TRUE(help.starts_with("Usage: aeridon <command>\n\nCommands:\n")) << help;
    std::string flat = help;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    flat = collapsed(flat);
    std::size_t from = 0;
    for (const Command* command : commandTable()) {
        std::string spaced = " ";
        spaced += synopsis(*command);
        spaced += ' ';
        const std::size_t at = flat.find(spaced, from);
        EXPECT_NE(at, std::string::npos) << synopsis(*command);
        from = at == std::string::npos ? from : at;
    }
}

// The manual page's synopsis gives each command exactly as the table does, placeholders set in
// italics in place of angle brackets.
TEST(CommandTable, TheManualPagesSynopsisIsTheTables) {
    const std::map<std::string, std::string> manual = byCommand(manualSynopsis());
    EXPECT_EQ(manual.size(), commandTable().size());
    for (const Command* command : commandTable()) {
        const auto found = manual.find(std::string(command->name));
        ASSERT_NE(found, manual.end()) << command->name;
        EXPECT_EQ(found->second, withoutAngles(synopsis(*command)));
    }
}

// So do the usage lines of the commands' page, angle brackets and all.
TEST(CommandTable, TheCommandsPagesUsageIsTheTables) {
    const std::map<std::string, std::string> readme = byCommand(commandsPageUsage());
    EXPECT_EQ(readme.size(), commandTable().size());
    for (const Command* command : commandTable()) {
        const auto found = readme.find(std::string(command->name));
        ASSERT_NE(found, readme.end()) << command->name;
        EXPECT_EQ(found->second, synopsis(*command));
    }
}

} // namespace
} // namespace aeridon
