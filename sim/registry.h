// The IOKit registry of a simulated Mac, as the tool meets it: at most one "AppleSMC" service,
// found through a matching iterator, and the user-client connections opened on it. The calls
// mirror IOServiceGetMatchingServices, IOIteratorNext, IOServiceOpen, IOObjectRelease and
// IOServiceClose, in this library's own types; the machine file's `open` says how they answer.
#pragma once

#include "sim/machine.h"
#include "sim/simulated_smc.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace aeridon::sim {

// A registry object: an iterator, a service or a user-client connection; 0 is none.
using ObjectId = std::uint32_t;

// The task port that the simulated driver accepts in IOServiceOpen; the platform layer names
// it as the task's own port.
inline constexpr std::uint32_t simTaskPort = 0x0203;

// IOReturn values the simulated registry and driver give, as IOKit names them.
// kIOReturnNoDevice
inline constexpr ReturnCode simNoDevice = static_cast<ReturnCode>(0xE00002C0);
// kIOReturnNotPrivileged: also what the platform layer returns for a call that needs root from
// another user.
inline constexpr ReturnCode simNotPrivileged = static_cast<ReturnCode>(0xE00002C1);
// kIOReturnBadArgument
inline constexpr ReturnCode simBadArgument = static_cast<ReturnCode>(0xE00002C2);

class Registry {
  public:
    // A registry with an "AppleSMC" service that answers as `open` says; none: no such service.
    explicit Registry(std::optional<OpenBehaviour> open) : open_(open) {}

    ReturnCode getMatchingServices(const char* serviceClass, ObjectId* iterator);
    ObjectId iteratorNext(ObjectId iterator);
    ReturnCode serviceOpen(ObjectId service, std::uint32_t owningTask, std::uint32_t type,
                           ObjectId* connection);
    ReturnCode objectRelease(ObjectId object);
    ReturnCode serviceClose(ObjectId connection);
    // Whether `object` is a connection that is open now.
    bool isConnection(ObjectId object) const { return isLive(object, ObjectKind::connection); }

  private:
    enum class ObjectKind { iterator, service, connection };
    struct RegistryObject {
        ObjectKind kind;
        std::vector<ObjectId> services; // iterator: the services not yet taken
    };

    ObjectId makeObject(ObjectKind kind);
    bool isLive(ObjectId object, ObjectKind kind) const;

    std::optional<OpenBehaviour> open_;
    std::map<ObjectId, RegistryObject> objects_;
    ObjectId nextObject_ = 0x1003;
};

} // namespace aeridon::sim
