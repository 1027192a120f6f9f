// A connection to the simulated SMC that a test makes itself through the IOKit stand-ins, in
// the same calls as SMC::open, for the checks that need a connection handle: SMC keeps its own
// to itself.
#pragma once

#include "platform/iokit.h"

namespace aeridon::test {

struct DirectConnection {
    io_iterator_t iterator = 0;  // 0 when the lookup failed
    io_service_t service = 0;    // 0 when the iterator held no service
    io_connect_t connection = 0; // 0 unless the user client opened
};

// Looks up the "AppleSMC" service, opens its user client for this task, then releases the
// service and the iterator, as SMC::open does. The simulator numbers its registry objects in
// the order it makes them, so on a freshly built Mac these are the handles that SMC::open gets
// on another freshly built Mac of the same machine.
inline DirectConnection openDirectly() {
    DirectConnection handles;
    if (IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("AppleSMC"),
                                     &handles.iterator) != 0) {
        handles.iterator = 0;
        return handles;
    }
    handles.service = IOIteratorNext(handles.iterator);
    if (handles.service != 0) {
        io_connect_t connection = 0;
        if (IOServiceOpen(handles.service, mach_task_self_, 0, &connection) == 0) {
            handles.connection = connection;
        }
        IOObjectRelease(handles.service);
    }
    IOObjectRelease(handles.iterator);
    return handles;
}

} // namespace aeridon::test
