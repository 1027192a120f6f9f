#include "platform/service_host.h"
#include "platform/system_root.h"

#include "platform/standin/device.h"

#include <unistd.h>
#include <vector>

namespace aeridon::platform {

std::optional<std::string> systemRootFolder() {
    const std::string& root = device().systemRoot();
    if (root.empty()) {
        return std::nullopt;
    }
    // "/Library" lies at <root>/Library, whether the root was given with a slash at its end or
    // not.
    return root.ends_with('/') ? root.substr(0, root.size() - 1) : root;
}

uid_t systemRootUser() {
    return ::geteuid();
}

gid_t systemRootGroup() {
    return ::getegid();
}

bool makeRootOwned(int) {
    return true;
}

std::optional<std::string> toolPath() {
    return device().toolPath();
}

std::optional<CommandOutput> launchctl(std::initializer_list<std::string_view> args) {
    const sim::LaunchctlAnswer answer =
        device().launchctl(std::vector<std::string>(args.begin(), args.end()));
    return CommandOutput{answer.status, answer.output};
}

} // namespace aeridon::platform
