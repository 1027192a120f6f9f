/*
 * Asks about descriptor 1 itself, so output redirected to a file gives false.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace aeridon::platform {

bool outputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

} // namespace aeridon::platform
