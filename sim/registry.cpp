/*
 * Simulates the registry lookup and user-client opening through which a tool reaches the SMC, with
 * open_ choosing the outcome. A caller gets an iterator for the class, draws a service from it,
 * then opens that service to get a connection. Every handle is an entry in objects_ tagged with
 * its kind, so a released handle or one of the wrong kind is turned down.
 */
#include "sim/registry.h"

#include <string_view>

namespace aeridon::sim {
namespace {

// The one service class whose user client is the SMC.
constexpr std::string_view smcServiceClass = "AppleSMC";
// The one kind of user client that the AppleSMC driver offers.
constexpr std::uint32_t smcUserClientType = 0;

} // namespace

ObjectId Registry::makeObject(ObjectKind kind) {
    const ObjectId object = nextObject_++;
    objects_[object] = RegistryObject{kind, {}};
    return object;
}

bool Registry::isLive(ObjectId object, ObjectKind kind) const {
    const auto found = objects_.find(object);
    return found != objects_.end() && found->second.kind == kind;
}

ReturnCode Registry::getMatchingServices(const char* serviceClass, ObjectId* existing) {
    if (existing == nullptr) {
        return simBadArgument;
    }
    // The null test comes first because the comparison builds a string_view, which must not be
    // given a null pointer.
    if (serviceClass == nullptr || serviceClass != smcServiceClass) {
        *existing = 0;
        return simNoDevice;
    }
    if (open_ == OpenBehaviour::lookupFails) {
        return simNoDevice;
    }
    const ObjectId iterator = makeObject(ObjectKind::iterator);
    // With open_ unset, the lookup still succeeds but its iterator is empty, as for noService.
    if (open_ && *open_ != OpenBehaviour::noService) {
        const ObjectId service = makeObject(ObjectKind::service);
        objects_[iterator].services.push_back(service);
    }
    *existing = iterator;
    return 0;
}

ObjectId Registry::iteratorNext(ObjectId iterator) {
    if (!isLive(iterator, ObjectKind::iterator)) {
        return 0;
    }
    std::vector<ObjectId>& services = objects_[iterator].services;
    if (services.empty()) {
        return 0;
    }
    const ObjectId service = services.front();
    // The service leaves the iterator's list but stays in objects_, so it remains live until the
    // caller releases it.
    services.erase(services.begin());
    return service;
}

ReturnCode Registry::serviceOpen(ObjectId service, std::uint32_t owningTask, std::uint32_t type,
                                 ObjectId* connect) {
    if (!isLive(service, ObjectKind::service) || owningTask != simTaskPort ||
        type != smcUserClientType || connect == nullptr) {
        return simBadArgument;
    }
    if (open_ == OpenBehaviour::refused) {
        return simNotPrivileged;
    }
    *connect = makeObject(ObjectKind::connection);
    return 0;
}

ReturnCode Registry::objectRelease(ObjectId object) {
    const auto found = objects_.find(object);
    // Connections are refused here and stay open; only serviceClose ends them.
    if (found == objects_.end() || found->second.kind == ObjectKind::connection) {
        return simBadArgument;
    }
    objects_.erase(found);
    return 0;
}

ReturnCode Registry::serviceClose(ObjectId connect) {
    if (!isConnection(connect)) {
        return simBadArgument;
    }
    objects_.erase(connect);
    return 0;
}

} // namespace aeridon::sim
