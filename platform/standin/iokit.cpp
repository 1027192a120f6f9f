/*
 * Forwards the IOKit calls to the attached simulator and hands its results back unchanged; only
 * the matching dictionary is made and freed here. Each call looks the simulator up afresh, so the
 * same one must stay attached from the lookup to the close for handles to go back where they came
 * from.
 */
#include "platform/iokit.h"

#include "platform/standin/device.h"

#include <memory>
#include <string>

using aeridon::platform::device;

// As on macOS, a matching dictionary belongs to its caller until IOServiceGetMatchingServices
// takes it over.
struct AeridonMatchingDictionary {
    std::string serviceClass;
};

mach_port_t mach_task_self_ = aeridon::sim::simTaskPort;
const mach_port_t kIOMainPortDefault = 0;

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    // The null check comes first because a std::string cannot be built from a null pointer.
    return name == nullptr ? nullptr : new AeridonMatchingDictionary{name};
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    // Frees the dictionary on return, whatever the lookup gives, so the caller must not use it
    // again. A null one reaches the simulator as a null class name.
    const std::unique_ptr<const AeridonMatchingDictionary> taken(matching);
    return device().getMatchingServices(taken ? taken->serviceClass.c_str() : nullptr, existing);
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    return device().iteratorNext(iterator);
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect) {
    return device().serviceOpen(service, owningTask, type, connect);
}

kern_return_t IOObjectRelease(io_object_t object) {
    return device().objectRelease(object);
}

kern_return_t IOServiceClose(io_connect_t connect) {
    return device().serviceClose(connect);
}

kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt) {
    return device().callStructMethod(connection, selector, inputStruct, inputStructCnt,
                                     outputStruct, outputStructCnt);
}
