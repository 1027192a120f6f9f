// Whole-file reads and crash-safe writes for the simulator's machine, state and trace files.
#pragma once

#include <optional>
#include <string>

namespace aeridon::sim {

// The file's whole contents. Absent with `error` set (the system's reason) when it cannot be
// read; `missing` tells whether it simply does not exist.
std::optional<std::string> readTextFile(const std::string& path, std::string& error,
                                        bool* missing = nullptr);

// Writes `text` to a temporary file beside `path`, then renames it over `path`, so that a
// reader sees either the old contents or the new, never a torn file.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

} // namespace aeridon::sim
