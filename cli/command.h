// A command of the command line as the command table holds it: its name, what --help and a usage
// error say about it, the parse step that turns its words into a typed request before the SMC is
// opened, and the run step that carries the request out once it is.
#pragma once

#include "cli/strategy.h"
#include "smc/smc.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace aeridon {

// The words of the command line after the command word.
using Words = std::span<const char* const>;

// What start-up hands a command's run step: the open SMC, and the Mac's model with the strategy
// it gets.
struct Session {
    SMC& smc;
    std::optional<std::string> lookedUpModel; // "hw.model"; absent when it could not be read
    std::string model;                        // lookedUpModel, or "unknown"
    StrategyChoice choice;

    FanWriteStrategy strategy() const { return choice.strategy; }
};

// An option of a command: what its words are checked against and what --help says of it.
struct Option {
    std::string_view name;       // "--fan"
    std::string_view value = {}; // its value's placeholder, "<list>"; empty for a flag
    bool valueOptional = false;  // the value may be left out: "--watch [<seconds>]"
    std::string_view help = {};  // what it does, for --help
};

// A command's words, parsed into its request and bound to its run step, ready for the SMC.
class ParsedCommand {
  public:
    virtual ~ParsedCommand() = default;
    // Runs the command on the open SMC; returns the exit status.
    virtual int run(Session& session) = 0;
};

struct Command {
    std::string_view name;
    // The word that comes first after the name, as usage lines show it ("<0-100>"), and what
    // --help says of it; empty for a command that takes none.
    std::string_view operand = {};
    std::string_view operandHelp = {};
    // What the command does, for --help.
    std::string_view summary = {};
    std::span<const Option> options = {};
    // The parse step: the words after the name, checked before the SMC is opened. The request
    // bound to its run step, or null after a usage error, with `problem` saying what is wrong.
    std::unique_ptr<ParsedCommand> (*parse)(Words words, std::string& problem) = nullptr;
    // The command takes fans or gives them back: the stop signals wait from the start of the
    // process until its run catches them, so that one never ends it between two writes.
    bool holdsFans = false;
};

// The parse step of a command whose request is a `Request`: `parseWords` turns the words into one
// (absent, with `problem`, when they are wrong), and `runRequest` carries it out.
template <typename Request, std::optional<Request> (*parseWords)(Words, std::string&),
          int (*runRequest)(Session&, const Request&)>
std::unique_ptr<ParsedCommand> parseStep(Words words, std::string& problem) {
    class Bound final : public ParsedCommand {
      public:
        explicit Bound(Request request) : request_(std::move(request)) {}
        int run(Session& session) override { return runRequest(session, request_); }

      private:
        Request request_;
    };
    std::optional<Request> request = parseWords(words, problem);
    if (!request) {
        return nullptr;
    }
    return std::make_unique<Bound>(std::move(*request));
}

} // namespace aeridon
