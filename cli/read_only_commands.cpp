#include "cli/read_only_commands.h"

#include "cli/doctor_report.h"
#include "cli/exit_status.h"
#include "cli/keys_report.h"
#include "cli/words.h"
#include "fans/diagnosis.h"
#include "fans/key_list.h"
#include "platform/output.h"
#include "platform/user.h"

#include <string_view>

namespace aeridon {
namespace {

constexpr Option keysOptions[] = {
    {.name = "--json", .help = "write the keys as a machine file for the simulator"},
};

// What keys is asked for.
struct KeysRequest {
    bool asJson = false;
};

// doctor is asked for nothing but itself.
struct DoctorRequest {};

// The words after "keys": perhaps "--json", nothing else.
std::optional<KeysRequest> parseKeys(Words words, std::string& problem) {
    KeysRequest request;
    const auto take = [&request](const Option&, const char*, std::string&) {
        request.asJson = true;
        return true;
    };
    if (!takeOptions(words, keysOptions, problem, take)) {
        return std::nullopt;
    }
    return request;
}

// doctor takes no words.
std::optional<DoctorRequest> parseDoctor(Words words, std::string& problem) {
    const auto take = [](const Option&, const char*, std::string&) { return true; };
    if (!takeOptions(words, {}, problem, take)) {
        return std::nullopt;
    }
    return DoctorRequest{};
}

// keys: read-only, so it needs no root. Shows the keys found even when the listing stops early,
// and then fails.
int showKeys(Session& session, const KeysRequest& request) {
    const KeyList list = readKeyList(session.smc);
    if (request.asJson) {
        platform::printOutput({keysJson(list, session.lookedUpModel)});
    } else {
        for (const std::string& line : keysText(list)) {
            platform::printOutput({line});
        }
    }
    if (!list.listing.count) {
        platform::printError({"aeridon: the SMC reports no key count"});
        return exitFailure;
    }
    if (list.listing.stoppedEarly) {
        platform::printError({"aeridon: the SMC stopped listing keys at index ",
                              std::to_string(list.listing.listed)});
        return exitFailure;
    }
    return exitSuccess;
}

// doctor: read-only, so it needs no root. Succeeds when every fan can be controlled.
int showDiagnosis(Session& session, const DoctorRequest&) {
    const Diagnosis diagnosis = diagnose(session.smc, session.model, session.strategy());
    for (const std::string& line : doctorText(diagnosis, session.choice, platform::runsAsRoot())) {
        platform::printOutput({line});
    }
    return everyFanControllable(diagnosis) ? exitSuccess : exitFailure;
}

} // namespace

constinit const Command keysCommand{
    .name = "keys",
    .summary = "list every key the SMC lists, with its type, size and value; with --json, as a "
               "machine file for the simulator; writes nothing",
    .options = keysOptions,
    .parse = &parseStep<KeysRequest, parseKeys, showKeys>,
};

constinit const Command doctorCommand{
    .name = "doctor",
    .summary = "say what Aeridon finds on this Mac and whether it can control each fan; writes "
               "nothing",
    .parse = &parseStep<DoctorRequest, parseDoctor, showDiagnosis>,
};

} // namespace aeridon
