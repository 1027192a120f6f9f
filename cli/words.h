// The words of a command, checked against its options: every word is one the command knows, or
// a usage error.
#pragma once

#include "cli/command.h"

#include <functional>
#include <span>
#include <string>

namespace aeridon {

// True when "--help" or "-h" is among `words`, wherever it stands: the command's help is then
// shown, and nothing else is looked at.
bool asksForHelp(Words words);

// Receives an option of the command with its value (null for a flag, or for a value left out),
// and checks the value. False, with `problem` saying what is wrong, when it is wrong.
using TakeOption =
    std::function<bool(const Option& option, const char* value, std::string& problem)>;

// Goes through `words`, the words after a command's operand, left to right, and hands each of
// `options` that is given to `take`, with its value: the next word for an option that takes one,
// whatever that word is; for an option whose value may be left out, the next word unless there is
// none or it begins with "--"; none for a flag. True when every word was taken. False at the
// first word that is wrong, with `problem` saying what, for a person to read: "unknown option
// <word>" for a word that begins with "-" and names no option (case counts: "--Fan", "--fan=1",
// "-f"), "unexpected word <word>" for any other word, "<option> needs a value" for an option at
// the end without its value, "<option> given twice", or what `take` said.
bool takeOptions(Words words, std::span<const Option> options, std::string& problem,
                 const TakeOption& take);

} // namespace aeridon
