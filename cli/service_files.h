// The files of the launchd service that runs "aeridon follow": its property list, the rule by
// which newsyslog rotates its log, and the program's arguments read back from a list that was
// installed.
#pragma once

#include "generated/service_template.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aeridon {

// Where launchd finds the system daemon's property list.
std::string servicePropertyListPath();
// Where newsyslog finds the rule that rotates the service's log.
std::string serviceLogRotationPath();

// The property list that runs `tool` with "follow" and `followArguments`, each argument in one
// <string> with XML's special characters escaped.
std::string servicePropertyList(std::string_view tool,
                                std::span<const std::string> followArguments);

// newsyslog's rule for the service's log: rotated once it reaches 1 MB, five old ones kept,
// compressed.
std::string serviceLogRotationRule();

// The program and its arguments that the property list `plist` runs (its ProgramArguments, each
// unescaped); absent when it names none.
std::optional<std::vector<std::string>> programArguments(std::string_view plist);

} // namespace aeridon
