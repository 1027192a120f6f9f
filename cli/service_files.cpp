/*
 * Makes the paths and texts of the two files that the service needs, and reads the program's words
 * back out of a property list. It works on strings alone and touches no file. What
 * servicePropertyList writes through escapedXml, programArguments recovers through unescapedXml,
 * so a change to the form of one must be matched in the other.
 */
#include "cli/service_files.h"

#include "fans/text.h"

namespace aeridon {
namespace {

// The line of the template that the program's arguments replace.
constexpr std::string_view argumentsMarker = "@AERIDON_PROGRAM_ARGUMENTS@";

// newsyslog rotates the log once it reaches this many kilobytes: a month of a busy follow's
// lines at the default interval, and small enough to read in a text editor.
constexpr int rotateAtKilobytes = 1024;
// Rotated logs kept: with compression a few megabytes of history at most.
constexpr int rotatedLogsKept = 5;

// Goes character by character, so the "&" of an entity just written is not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
std::string escapedXml(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A single pass from left to right, which never looks again at what it has produced: "&amp;lt;"
// gives "&lt;", not "<". An "&" that starts none of these entities stays as it is.
std::string unescapedXml(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string plain;
    while (!text.empty()) {
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.starts_with(entity)) {
                plain += c;
                text.remove_prefix(entity.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            plain += text.front();
            text.remove_prefix(1);
        }
    }
    return plain;
}

// No newline at the end: servicePropertyList puts one between lines, and the template supplies
// what follows the last.
std::string stringLine(std::string_view value) {
    return joined({"\t\t<string>", escapedXml(value), "</string>"});
}

} // namespace

std::string servicePropertyListPath() {
    return joined({"/Library/LaunchDaemons/", serviceLabel, ".plist"});
}

std::string serviceLogRotationPath() {
    return joined({"/etc/newsyslog.d/", serviceLabel, ".conf"});
}

std::string servicePropertyList(std::string_view tool,
                                std::span<const std::string> followArguments) {
    std::string arguments = joined({stringLine(tool), "\n", stringLine("follow")});
    for (const std::string& argument : followArguments) {
        arguments += '\n';
        arguments += stringLine(argument);
    }
    std::string plist(servicePropertyListTemplate);
    // The template must contain the marker: with find giving npos, replace would throw
    // std::out_of_range.
    plist.replace(plist.find(argumentsMarker), argumentsMarker.size(), arguments);
    return plist;
}

// The last line's fields follow the heading's order. "*" sets no time, so size alone triggers
// rotation, and J asks for bzip2 compression. "1 MB" is fixed text, here and in install's message,
// so it does not follow rotateAtKilobytes.
std::string serviceLogRotationRule() {
    return joined({"# The log of aeridon follow, run by launchd as ", serviceLabel,
                   ": rotated at 1 MB, ", std::to_string(rotatedLogsKept),
                   " kept, compressed (written by aeridon service install).\n",
                   "# logfilename\t\t[owner:group]\tmode\tcount\tsize(KB)\twhen\tflags\n",
                   serviceLogPath, "\troot:wheel\t644\t", std::to_string(rotatedLogsKept), "\t",
                   std::to_string(rotateAtKilobytes), "\t*\tJ\n"});
}

// A plain text search, not an XML parser. An empty array gives an empty list, while a missing key,
// a missing array or an unclosed string gives nothing.
std::optional<std::vector<std::string>> programArguments(std::string_view plist) {
    const std::size_t key = plist.find("<key>ProgramArguments</key>");
    if (key == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t start = plist.find("<array>", key);
    const std::size_t end = plist.find("</array>", key);
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return std::nullopt;
    }
    std::string_view array = plist.substr(start, end - start);
    std::vector<std::string> arguments;
    constexpr std::string_view open = "<string>";
    constexpr std::string_view close = "</string>";
    for (std::size_t at = array.find(open); at != std::string_view::npos;
         at = array.find(open, at)) {
        const std::size_t valueStart = at + open.size();
        const std::size_t valueEnd = array.find(close, valueStart);
        if (valueEnd == std::string_view::npos) {
            return std::nullopt;
        }
        arguments.push_back(unescapedXml(array.substr(valueStart, valueEnd - valueStart)));
        // Moves past the closing tag, so the loop's next find starts after this value.
        at = valueEnd + close.size();
    }
    return arguments;
}

} // namespace aeridon
