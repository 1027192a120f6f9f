// The one way the tool prints. Every line leaves through one of these two functions, written
// whole in a single call so that no other output can split it. On the simulated platform each
// line is also recorded in the simulator's trace, in order with the calls to the SMC, whether or
// not it could be written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace aeridon::platform {

// Writes `parts` joined, then a newline, to standard error: the tool's messages. A line that
// cannot be written at once is dropped, and the call returns: when standard error is a pipe or a
// socket without room for the line (a reader that stopped reading, a log that is not drained), a
// write would wait for as long as the reader does, and `follow` would stop reading temperatures
// and, after a stop signal, never end. A message never holds up or ends a run. A file or a
// terminal is written as ever, waiting for the write to finish.
void printError(std::initializer_list<std::string_view> parts);

// Writes `parts` joined, then a newline, to standard output: only what a command exists to show.
// It waits for as long as the reader takes, full pipe or not: the document (`status`, `--help`)
// must arrive whole, and a command that prints a document holds no fan while it waits. Each line
// goes out when it is printed, not when a buffer fills, so that a reader of a pipe sees every
// view of `status --watch` as it comes. False when the line could not be written whole: standard
// output is closed, its reader gone (`aeridon status --watch | head -3` once head has its lines).
bool printOutput(std::initializer_list<std::string_view> parts);

// Writes `parts` joined, then a newline, to standard output as a record of a run that holds fans
// (follow --json): at once, and like a message dropped when standard output is a pipe or a
// socket without room for it, for the same reason.
void printRecord(std::initializer_list<std::string_view> parts);

// While it lives, every line written to standard error starts with the local time
// (timestampText) and a space, as a log wants it. Not nested.
class TimestampedMessages {
  public:
    TimestampedMessages();
    ~TimestampedMessages();
    TimestampedMessages(const TimestampedMessages&) = delete;
    TimestampedMessages& operator=(const TimestampedMessages&) = delete;
};

// The text of one line: `parts` joined, then a newline.
std::string joinLine(std::initializer_list<std::string_view> parts);

// The text of one message line: as joinLine, after the time and a space while
// TimestampedMessages lives.
std::string messageLine(std::initializer_list<std::string_view> parts);

} // namespace aeridon::platform
