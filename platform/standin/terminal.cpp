/*
 * The simulator's answer wins, even when false; the isatty result counts only without one.
 */
#include "platform/terminal.h"

#include "platform/standin/device.h"

#include <unistd.h>

namespace aeridon::platform {

bool outputIsTerminal() {
    return device().outputIsTerminal().value_or(isatty(STDOUT_FILENO) == 1);
}

} // namespace aeridon::platform
