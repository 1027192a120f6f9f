/*
 * Sets up, takes down and reports the launchd job behind the service command. parseService turns
 * the words into a ServiceRequest, and runService hands it to install, uninstall or showStatus.
 * Nothing is remembered between runs: what is known of an earlier install comes from the files on
 * disk and from launchctl. Order matters where the system is changed: install makes its checks
 * before it unloads an old job, writes both files and loads the new one, while uninstall unloads
 * before it removes. A step of either that fails ends the command with exitFailure.
 */
#include "cli/service.h"

#include "cli/exit_status.h"
#include "cli/follow_arguments.h"
#include "cli/service_files.h"
#include "cli/words.h"
#include "fans/diagnosis.h"
#include "fans/fan_selection.h"
#include "fans/text.h"
#include "platform/output.h"
#include "platform/service_host.h"
#include "platform/user.h"

#include <algorithm>
#include <string>
#include <vector>

namespace aeridon {
namespace {

// launchctl's status for a job that is not loaded: bootout of it changes nothing.
constexpr int launchctlNoSuchProcess = 3;

// The log lines that `service status` shows, and how much of the log it reads to find them: a
// line of follow is well under 200 bytes.
constexpr std::size_t logLinesShown = 10;
// 16 * 1024 is 16384 bytes, room for more than 80 lines of 200 bytes, so ten whole lines remain
// after a cut first line is left out.
constexpr std::size_t logTailBytes = 16 * 1024;

// True means that the caller must stop: the user is not root and has already been told so, with
// `action` named in the message.
bool needsRoot(std::string_view action) {
    if (platform::runsAsRoot()) {
        return false;
    }
    platform::printError({"aeridon: service ", action, " needs root: run it with sudo"});
    return true;
}

// Joins the words with single spaces, for messages only: a word that itself holds a space is not
// quoted, so the result cannot be split back into the same words.
std::string spaced(std::span<const std::string> words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    return text;
}

// The first line of what launchctl printed, for a message.
std::string firstLine(const std::string& output) {
    // Without a newline find gives npos, and substr then returns the whole output.
    return output.substr(0, output.find('\n'));
}

// Runs launchctl; a status in `accepted` (or 0) is a success, anything else is reported.
bool launchctlSucceeds(std::initializer_list<std::string_view> args, int accepted = 0) {
    const std::optional<platform::CommandOutput> ran = platform::launchctl(args);
    // The command line is put together only for the two messages below; launchctl itself gets
    // `args` as separate words.
    std::string command = "launchctl";
    for (std::string_view arg : args) {
        command += joined({" ", arg});
    }
    if (!ran) {
        platform::printError({"aeridon: could not run ", command});
        return false;
    }
    // With `accepted` at 3, both 0 and 3 pass and a 5 is reported; with the default of 0, only 0
    // passes.
    if (ran->status != 0 && ran->status != accepted) {
        platform::printError({"aeridon: ", command, " failed with status ",
                              std::to_string(ran->status), ": ", firstLine(ran->output)});
        return false;
    }
    return true;
}

// launchctl's name for the job in the system domain, the same domain that install passes to
// bootstrap. bootout and print both take this form.
std::string systemTarget() {
    return joined({"system/", serviceLabel});
}

enum class Action { install, uninstall, status };

// What service is asked for: the action, and for install follow's arguments as the service is to
// run them, with the fans they choose.
struct ServiceRequest {
    // The fans are filled in for install alone; uninstall and status leave them and
    // followArguments as they start.
    Action action = Action::status;
    std::vector<std::string> followArguments;
    FanSelection fans;
};

// The words after "service": an action, and after install follow's arguments (none: the
// defaults), checked as follow checks them.
std::optional<ServiceRequest> parseService(Words words, std::string& problem) {
    if (words.empty()) {
        problem = "install, uninstall or status is missing";
        return std::nullopt;
    }
    const std::string_view action = words[0];
    ServiceRequest request;
    if (action == "install") {
        request.action = Action::install;
        // `words` still holds the action itself, so a size of 1 means that nothing came after
        // "install".
        if (words.size() == 1) {
            request.followArguments.assign(std::begin(defaultFollowArguments),
                                           std::end(defaultFollowArguments));
        } else {
            request.followArguments.assign(words.begin() + 1, words.end());
        }
        // parseFollowArguments gets C strings, so `checked` points into the strings of
        // request.followArguments. That vector must not change until the check is done, since
        // growing it may move the strings.
        std::vector<const char*> checked;
        for (const std::string& argument : request.followArguments) {
            checked.push_back(argument.c_str());
        }
        const std::optional<FollowArguments> follow = parseFollowArguments(checked, problem);
        if (!follow) {
            problem = joined({"install: ", problem});
            return std::nullopt;
        }
        // Added only after the check, and only when missing: "--target 80" is stored as "--target
        // 80 --timestamps", and arguments that already have the option stay as given.
        if (!follow->timestamps) {
            request.followArguments.emplace_back("--timestamps");
        }
        // Kept so that install can test the very fans that the service would follow, without
        // parsing the arguments again.
        request.fans = follow->settings.fans;
        return request;
    }
    if (action != "uninstall" && action != "status") {
        problem = joined({"unknown action ", action});
        return std::nullopt;
    }
    // Neither takes an option of its own: every word after it is a slip (takeOptions).
    if (!takeOptions(words.subspan(1), {}, problem,
                     [](const Option&, const char*, std::string&) { return true; })) {
        problem = joined({action, ": ", problem});
        return std::nullopt;
    }
    // Only two names get past the test above, so whatever is not "uninstall" is "status" here.
    request.action = action == "uninstall" ? Action::uninstall : Action::status;
    return request;
}

// Whether the Mac has a fan of `fans` that doctor finds it can control.
bool controllableFanFound(Session& session, const FanSelection& fans) {
    const Diagnosis diagnosis = diagnose(session.smc, session.model, session.strategy());
    return std::any_of(diagnosis.fans.begin(), diagnosis.fans.end(), [&](const FanDiagnosis& fan) {
        // Both must hold for the same fan: a controllable fan outside the selection does not
        // count, nor does a selected one that cannot be controlled.
        return fan.controllable && fans.includes(fan.index);
    });
}

// Every check comes before the first change, so a refusal leaves an installed service running as
// it was. The steps that change the system start at the bootout.
int install(Session& session, const ServiceRequest& request) {
    const std::vector<std::string>& arguments = request.followArguments;
    if (needsRoot("install")) {
        return exitFailure;
    }
    const std::optional<std::string> tool = platform::toolPath();
    if (!tool) {
        platform::printError({"aeridon: could not find the aeridon program file"});
        return exitFailure;
    }
    // A result means refusal. An empty `who` stands for a check that could not be completed, and
    // that stops the install just as a known other writer does.
    if (const std::optional<platform::ChangedBy> changed = platform::changeableByOthers(*tool)) {
        if (changed->who.empty()) {
            platform::printError(
                {"aeridon: cannot tell who can change ", changed->path, ": ", changed->reason});
        } else {
            platform::printError({"aeridon: ", changed->path, " can be changed by ", changed->who,
                                  ": install Aeridon where only root can write, such as "
                                  "/usr/local/bin"});
        }
        return exitFailure;
    }
    if (!controllableFanFound(session, request.fans)) {
        platform::printError({"aeridon: this Mac has no fans that Aeridon can control: the "
                              "service is not installed"});
        return exitFailure;
    }
    const std::string plistPath = servicePropertyListPath();
    // The property list on disk, not launchd's answer, decides whether this is a replacement. A
    // list can be there while its job is not loaded, which is why the bootout below accepts
    // launchctlNoSuchProcess.
    const bool replacing = platform::readSystemFile(plistPath).has_value();
    if (replacing && !launchctlSucceeds({"bootout", systemTarget()}, launchctlNoSuchProcess)) {
        return exitFailure;
    }
    const std::string rotationPath = serviceLogRotationPath();
    // Both texts are complete before the first file is written. The loop stops at the first file
    // that fails, so the job is not loaded with one of them missing.
    for (const auto& [path, text] : {std::pair{plistPath, servicePropertyList(*tool, arguments)},
                                     std::pair{rotationPath, serviceLogRotationRule()}}) {
        if (!platform::writeSystemFile(path, text)) {
            platform::printError({"aeridon: could not write ", path});
            return exitFailure;
        }
    }
    // Comes last because launchd reads the property list at this path when it loads the job. No
    // other status than 0 is accepted here.
    if (!launchctlSucceeds({"bootstrap", "system", plistPath})) {
        return exitFailure;
    }
    platform::printError({"aeridon: ", replacing ? "replaced " : "wrote ", plistPath, ": ", *tool,
                          " follow ", spaced(arguments)});
    platform::printError(
        {"aeridon: wrote ", rotationPath, ": ", serviceLogPath, " is rotated at 1 MB, 5 kept"});
    platform::printError(
        {"aeridon: loaded ", serviceLabel, ": follow runs now and whenever the Mac starts"});
    return exitSuccess;
}

// Whether launchd has the service loaded, and follow's pid while it runs.
struct Loaded {
    bool loaded = false;
    std::optional<std::string> pid;
};

// Learns the state from the text of "launchctl print". If launchctl cannot be run or returns a
// status other than 0, the job counts as not loaded; a loaded job without a pid field has `pid`
// absent.
Loaded loadedService() {
    const std::optional<platform::CommandOutput> printed =
        platform::launchctl({"print", systemTarget()});
    Loaded result;
    if (!printed || printed->status != 0) {
        return result;
    }
    result.loaded = true;
    constexpr std::string_view pidField = "pid = ";
    std::size_t at = printed->output.find(pidField);
    // "pid = " is the job's own field; other fields only end with it ("parent pid = ").
    while (at != std::string::npos && at > 0 && printed->output[at - 1] != '\t' &&
           printed->output[at - 1] != ' ' && printed->output[at - 1] != '\n') {
        at = printed->output.find(pidField, at + 1);
    }
    if (at != std::string::npos) {
        // The value runs from just past the six characters of "pid = " to the end of the line:
        // "pid = 412" gives "412". If no newline follows, the count is larger than what is left
        // and substr stops at the end of the text.
        const std::size_t start = at + pidField.size();
        result.pid = printed->output.substr(start, printed->output.find('\n', start) - start);
    }
    return result;
}

// Any one trace is enough to go on: the property list, the rotation rule or a loaded job. This
// lets a half-finished install or uninstall be cleared by running the command again.
int uninstall() {
    if (needsRoot("uninstall")) {
        return exitFailure;
    }
    const std::string plistPath = servicePropertyListPath();
    const std::string rotationPath = serviceLogRotationPath();
    const bool listed = platform::readSystemFile(plistPath).has_value();
    const bool rotated = platform::readSystemFile(rotationPath).has_value();
    const bool loaded = loadedService().loaded;
    if (!listed && !rotated && !loaded) {
        platform::printError({"aeridon: the service is not installed"});
        return exitSuccess;
    }
    // Unloading comes first, so if it fails both files are still in place. Status 3 covers a job
    // that went away after loadedService looked.
    if (loaded && !launchctlSucceeds({"bootout", systemTarget()}, launchctlNoSuchProcess)) {
        return exitFailure;
    }
    if (loaded) {
        platform::printError({"aeridon: unloaded ", serviceLabel, ": launchd stopped follow"});
    }
    for (const std::string& path : {plistPath, rotationPath}) {
        if (!platform::removeSystemFile(path)) {
            platform::printError({"aeridon: could not remove ", path});
            return exitFailure;
        }
    }
    platform::printError({"aeridon: removed ", plistPath, " and ", rotationPath});
    return exitSuccess;
}

// The last `count` lines of `text`.
std::vector<std::string> lastLines(const std::string& text, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // When there is no newline, `end` is npos and serves as the count, so an unfinished last
        // line is kept whole. A final newline adds no empty line: "a\nb\n" gives "a" and "b".
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // The oldest lines go: with 12 lines and a count of 10, the first two are erased. With 10 or
    // fewer, nothing is.
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

// Installed and Loaded are found separately, since a property list may be on disk without a loaded
// job and the reverse. A missing service or log is an answer, not a failure, so the result is
// exitSuccess throughout.
int showStatus() {
    const std::string plistPath = servicePropertyListPath();
    const std::optional<std::string> plist = platform::readSystemFile(plistPath);
    const Loaded loaded = loadedService();
    platform::printOutput({"Service    ", serviceLabel});
    platform::printOutput({"Installed  ", plist ? plistPath : std::string("no")});
    if (plist) {
        const std::optional<std::vector<std::string>> program = programArguments(*plist);
        platform::printOutput({"Runs       ", program ? spaced(*program)
                                                      : std::string("- (no program in the list)")});
    }
    platform::printOutput({"Loaded     ", loaded.loaded ? "yes" : "no"});
    if (loaded.loaded) {
        platform::printOutput(
            {"Follow     ", loaded.pid ? joined({"running, pid ", *loaded.pid}) : "not running"});
    }
    const std::optional<std::string> log = platform::readSystemFile(serviceLogPath, logTailBytes);
    if (!log) {
        platform::printOutput({"Log        ", serviceLogPath, " (none yet)"});
        return exitSuccess;
    }
    platform::printOutput({"Log        ", serviceLogPath, ", its last lines:"});
    // A tail read from the middle of the log starts inside a line: that part is left out.
    const std::string whole =
        log->size() < logTailBytes ? *log : log->substr(std::min(log->find('\n'), log->size()));
    // After a cut, `whole` begins with the newline that ended the partial line, so lastLines sees
    // an empty line first; it drops out once ten lines follow it.
    for (const std::string& line : lastLines(whole, logLinesShown)) {
        platform::printOutput({"  ", line});
    }
    return exitSuccess;
}

// The run step: status and uninstall ask the SMC nothing.
int runService(Session& session, const ServiceRequest& request) {
    switch (request.action) {
    case Action::install:
        return install(session, request);
    case Action::uninstall:
        return uninstall();
    case Action::status:
        return showStatus();
    }
    // Reached only if `action` holds none of the named values. The switch has no default, so the
    // compiler can warn when a new Action is not handled.
    return exitFailure;
}

} // namespace

// constinit makes the compiler reject an initializer that would have to run at start-up, so the
// command is complete before any code uses it.
constinit const Command serviceCommand{
    .name = "service",
    .operand = "install [<follow arguments>] | uninstall | status",
    .operandHelp = "install: run follow with these arguments (the shipped ones, --target 80 "
                   "--auto-below 55, when none are given) as a launchd service, now and whenever "
                   "the Mac starts; uninstall: "
                   "stop and remove it; status: show it and the end of its log",
    .summary = "run follow as a launchd service from the start of the Mac on",
    .parse = &parseStep<ServiceRequest, parseService, runService>,
};

} // namespace aeridon
