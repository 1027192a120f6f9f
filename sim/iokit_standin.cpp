// The IOKit stand-ins, answered by the current simulated machine.
#include "platform/iokit.h"
#include "platform/sysctl.h"
#include "sim/simulator.h"

using aeridon::sim::Simulator;

// Any fixed non-zero port will do: the simulated driver only checks that it is this one.
mach_port_t mach_task_self_ = 0x0203;
const mach_port_t kIOMainPortDefault = 0;

// Each function here asks for the current simulator anew, so a call is answered by the one that is
// current at that moment; nothing is cached between calls.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
    return Simulator::current().serviceMatching(name);
}

// The main port is ignored, so the default port and any other give the same answer.
kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    return Simulator::current().getMatchingServices(matching, existing);
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    return Simulator::current().iteratorNext(iterator);
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect) {
    return Simulator::current().serviceOpen(service, owningTask, type, connect);
}

kern_return_t IOObjectRelease(io_object_t object) {
    return Simulator::current().objectRelease(object);
}

kern_return_t IOServiceClose(io_connect_t connect) {
    return Simulator::current().serviceClose(connect);
}

// As in IOKit, the output count goes both ways: room available on entry, bytes returned on exit.
// It is therefore passed on as a pointer.
kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt) {
    return Simulator::current().callStructMethod(connection, selector, inputStruct, inputStructCnt,
                                                 outputStruct, outputStructCnt);
}

// The two unnamed parameters are the new value and its length. They are dropped, so a caller
// cannot set anything through this.
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void*, size_t) {
    return Simulator::current().sysctlByName(name, oldp, oldlenp);
}
