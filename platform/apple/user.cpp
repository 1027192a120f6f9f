/*
 * Tests the effective user, so a set-user-ID root program counts as root.
 */
#include "platform/user.h"

#include <unistd.h>

namespace aeridon::platform {

bool runsAsRoot() {
    return geteuid() == 0;
}

} // namespace aeridon::platform
