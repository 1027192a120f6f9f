// The `keys` command's output: every key the SMC lists, as aligned text for a person, or as a
// machine file that the simulator loads (AERIDON_SIM_MACHINE) to show what this Mac showed.
#pragma once

#include "fans/key_list.h"

#include <optional>
#include <string>
#include <vector>

namespace aeridon {

// The text form, a line each: a heading, then one line per key with its index, name, type,
// size, value in hex and the value decoded where its type is one that status decodes; a request
// the SMC turned down is said in place of what it would have given.
std::vector<std::string> keysText(const KeyList& list);

// The machine file: an "about" that says where it comes from, the model (left out when it
// could not be read), and every listed key in order, with its type, its value, its size where
// that differs from the value's length, and "info" or "read" for a request the SMC turned down
// ("refuse" for result 134, else the result itself, or "fail"). Nothing that was not read:
// no policies for writes, no thermal or automatic section.
std::string keysJson(const KeyList& list, const std::optional<std::string>& model);

} // namespace aeridon
