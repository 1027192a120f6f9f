// How a finished line reaches the tool's two streams, written against POSIX so that the Mac and
// the simulated platform put their lines out alike. output.h says which stream waits and why.
#pragma once

#include <string>
#include <string_view>

namespace aeridon::platform {

// Writes `line` to standard error unless standard error is a pipe or a socket without room for
// it at this moment; then the line is dropped. Returns whether it was written.
bool writeMessageLine(std::string_view line);

// Writes `line` to standard output, waiting for as long as the reader takes, and flushes it; a
// stop signal ends the wait, and no line is written after one. Returns whether all of it was
// written.
bool writeDocumentLine(const std::string& line);

// Writes `line` to standard output unless it is a pipe or a socket without room for it at this
// moment, as writeMessageLine does for standard error. Returns whether it was written.
bool writeRecordLine(std::string_view line);

} // namespace aeridon::platform
