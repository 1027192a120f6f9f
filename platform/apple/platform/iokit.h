// The IOKit interface as macOS provides it. The build selects this header or its stand-in twin by
// include path, so smc/ compiles unchanged against either.
#pragma once

#include <IOKit/IOKitLib.h>
#include <mach/mach.h>
