// Stand-ins for the part of IOKit that the SMC connection uses, declared with the names and
// signatures of the documented macOS API. On platforms without IOKit, platform/standin/iokit.cpp
// defines them over the attached simulated Mac, so smc/ takes the same code path here as on a Mac.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using kern_return_t = int;
using mach_port_t = unsigned int;
using io_object_t = mach_port_t;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using io_connect_t = io_object_t;
using task_port_t = mach_port_t;

// IOServiceMatching hands out a dictionary that names the service class behind these handles.
struct AeridonMatchingDictionary;
using CFMutableDictionaryRef = AeridonMatchingDictionary*;
using CFDictionaryRef = const AeridonMatchingDictionary*;

// The port of the task itself; mach_task_self() names the same value on macOS.
extern mach_port_t mach_task_self_;
// The default main port for registry lookups.
extern const mach_port_t kIOMainPortDefault;

// Returns a matching dictionary for services of class `name`, or null.
CFMutableDictionaryRef IOServiceMatching(const char* name);

// Looks up the registry services that `matching` describes. Consumes one reference to
// `matching`. Returns 0 and stores an iterator (possibly empty) in *existing, or non-zero.
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);

// Returns the iterator's next object, or 0 when it is exhausted.
io_object_t IOIteratorNext(io_iterator_t iterator);

// Opens a user client of `type` on `service` for `owningTask`. Returns 0 and stores the
// connection in *connect, or non-zero.
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);

// Drops a reference to a registry object or iterator. Returns 0 when the object was known.
kern_return_t IOObjectRelease(io_object_t object);

// Closes a connection made by IOServiceOpen.
kern_return_t IOServiceClose(io_connect_t connect);

// Calls method `selector` of the user client with a struct in and a struct out. On entry
// *outputStructCnt is the room in outputStruct; on return it is what the driver left there.
kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt);
}
