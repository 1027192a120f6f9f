// The claims that a run of follow holds on its fans while it lives: a file a fan under
// /var/run/aeridon, locked with flock and holding the run's process id. The kernel drops a lock
// when its process ends, however it ends, so a claim found unlocked is the claim of a run that is
// gone. On the simulated platform the files lie under the simulated Mac's root folder, and there
// are none without one. Written against POSIX, so the Mac and the simulated platform share it.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace aeridon::platform {

// Whether claims are kept on this system: there is a folder for them, or it can be made.
bool fanClaimsKept();

// The process id of the live run that claims fan `fan`; absent when none does (or claims are not
// kept here).
std::optional<pid_t> fanClaimHolder(std::int64_t fan);

// This process's claims, held until destruction.
class FanClaims {
  public:
    FanClaims() = default;
    ~FanClaims();
    FanClaims(const FanClaims&) = delete;
    FanClaims& operator=(const FanClaims&) = delete;

    // Claims fan `fan` for this process. True when it is claimed, or when claims are not kept
    // here (or cannot be, for this user); false when another live process claims it, with
    // `holder` set to that process.
    bool claim(std::int64_t fan, std::optional<pid_t>& holder);

  private:
    std::vector<int> files_;
};

// Sends SIGTERM to process `pid`, then waits, in real time, up to `timeoutUs` for it to drop its
// claim on fan `fan`: the other process is not on this run's clock. True once no live process
// claims the fan.
bool stopClaimHolder(pid_t pid, std::int64_t fan, std::uint64_t timeoutUs);

} // namespace aeridon::platform
