// Stand-in for sysctlbyname on platforms that lack it, with the macOS signature. The attached
// simulated Mac answers "hw.model" (platform/standin/sysctl.cpp).
#pragma once

#include <cstddef>

extern "C" {

// Reads system value `name` into `oldp` (room *oldlenp) and stores its length in *oldlenp.
// With `oldp` null, only the length is stored. Returns 0, or -1 with errno set.
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
}
