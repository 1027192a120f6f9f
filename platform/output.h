// The one way the tool prints. Every line leaves through one of these two functions, written
// whole in a single call so that no other output can split it. On the simulated platform each
// line is also recorded in the simulator's trace, in order with the calls to the SMC.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace aeridon::platform {

// Writes `parts` joined, then a newline, to standard error: the tool's messages.
void printError(std::initializer_list<std::string_view> parts);

// Writes `parts` joined, then a newline, to standard output: only what a command exists to show.
void printOutput(std::initializer_list<std::string_view> parts);

// The text of one line: `parts` joined, then a newline.
std::string joinLine(std::initializer_list<std::string_view> parts);

} // namespace aeridon::platform
