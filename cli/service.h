// "aeridon service": installs, removes and shows the launchd service that runs "aeridon follow"
// from the start of the Mac on.
//
// install [<follow arguments>]: the arguments are checked as follow checks them, with the other
// words, before the SMC is opened (none: the shipped defaults; --timestamps is added when they
// lack it, since the log needs the time of every line); then, as root only, the tool's own
// program file and every folder above it must be root's alone, and some fan that the service
// would follow must be one that doctor finds controllable. Only then the property list (root's,
// mode 644, running this program file) and the log's rotation rule are written and the service
// is loaded with "launchctl bootstrap system"; a service installed before is unloaded first and
// replaced. Three lines say what was done.
//
// uninstall: as root only, unloads the service ("launchctl bootout", which stops follow, and
// follow gives its fans back), then removes both files. Nothing installed is said, and is a
// success.
//
// status: whether the service is installed and loaded, what it runs, follow's pid while it runs,
// and the last lines of its log, on standard output; needs no root and asks the SMC nothing.
#pragma once

#include "cli/command.h"

namespace aeridon {

extern const Command serviceCommand;

} // namespace aeridon
