// The `status` command's output: the machine, its fans and its temperature sensors, as aligned
// text for a terminal or as one JSON document for programs.
#pragma once

#include "fans/status.h"

#include <optional>
#include <string>
#include <vector>

namespace aeridon {

// The text form, a line each: the model and strategy, one line per fan (or "Fans      none" when
// the fan count is 0), then the sensors in columns and the hottest of each group. A value that
// cannot be read shows as "-".
std::vector<std::string> statusText(const Status& status);

// The JSON document, on one line. A value that cannot be read is null. With `time`, the
// document begins with a "time" field holding it, the moment of the reading.
std::string statusJson(const Status& status, const std::optional<std::string>& time = std::nullopt);

} // namespace aeridon
