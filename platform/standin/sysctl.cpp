/*
 * Drops the new-value arguments, so the simulator sees each call as a read.
 */
#include "platform/sysctl.h"

#include "platform/standin/device.h"

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void*, size_t) {
    return aeridon::platform::device().sysctlByName(name, oldp, oldlenp);
}
