// sysctlbyname as macOS provides it.
#pragma once

#include <sys/sysctl.h>
#include <sys/types.h>
