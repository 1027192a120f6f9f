#include "sim/launchd.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace aeridon::sim {
namespace {

namespace fs = std::filesystem;

// The statuses launchctl exits with, as errno values: what a script of launchctl tells apart.
constexpr int noSuchFile = 2;    // ENOENT: the property list is not there
constexpr int noSuchProcess = 3; // ESRCH: bootout of a job that is not loaded
constexpr int alreadyLoaded = 5; // EIO: bootstrap of a job that is loaded
constexpr int usageError = 64;   // EX_USAGE
constexpr int notFound = 113;    // print of a job that is not loaded

// The first pid the simulated launchd hands out, above those of the system's own processes.
constexpr int firstJobPid = 401;

// Where the loaded jobs are kept: one file a label, holding the list's path and the job's pid.
fs::path jobsFolder(const std::string& root) {
    return fs::path(root) / "private/var/db/simulated-launchd";
}

std::string readAll(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The Label of a property list's text; empty when it has none.
std::string labelOf(const std::string& plist) {
    static const std::regex label(R"(<key>Label</key>\s*<string>([^<]*)</string>)");
    std::smatch match;
    return std::regex_search(plist, match, label) ? match[1].str() : std::string();
}

// A pid for the next job: one above every pid handed out so far.
int nextPid(const std::string& root) {
    const fs::path counter = jobsFolder(root) / ".last-pid";
    int last = firstJobPid - 1;
    std::istringstream(readAll(counter)) >> last;
    std::ofstream(counter) << last + 1 << "\n";
    return last + 1;
}

LaunchctlAnswer bootstrap(const std::string& root, const std::string& plistPath) {
    const fs::path plist = fs::path(root) / fs::path(plistPath).relative_path();
    if (!fs::exists(plist)) {
        return {noSuchFile, "Bootstrap failed: 2: No such file or directory\n"};
    }
    const std::string label = labelOf(readAll(plist));
    const fs::path job = jobsFolder(root) / label;
    if (label.empty() || fs::exists(job)) {
        return {alreadyLoaded, "Bootstrap failed: 5: Input/output error\n"};
    }
    std::error_code ignored;
    fs::create_directories(jobsFolder(root), ignored);
    const int pid = nextPid(root);
    std::ofstream(job) << plistPath << "\n" << pid << "\n";
    return {0, ""};
}

// The label of a "system/<label>" target; empty for any other.
std::string systemLabel(const std::string& target) {
    constexpr std::string_view domain = "system/";
    return target.starts_with(domain) ? target.substr(domain.size()) : std::string();
}

LaunchctlAnswer bootout(const std::string& root, const std::string& target) {
    const std::string label = systemLabel(target);
    const fs::path job = jobsFolder(root) / label;
    if (label.empty() || !fs::exists(job)) {
        return {noSuchProcess, "Boot-out failed: 3: No such process\n"};
    }
    fs::remove(job);
    return {0, ""};
}

LaunchctlAnswer print(const std::string& root, const std::string& target) {
    const std::string label = systemLabel(target);
    const fs::path job = jobsFolder(root) / label;
    if (label.empty() || !fs::exists(job)) {
        return {notFound, "Could not find service \"" + label + "\" in domain for system\n"};
    }
    std::istringstream lines(readAll(job));
    std::string plistPath;
    std::string pid;
    std::getline(lines, plistPath);
    std::getline(lines, pid);
    return {0, target + " = {\n\tactive count = 1\n\tpath = " + plistPath +
                   "\n\ttype = LaunchDaemon\n\tstate = running\n\n\tpid = " + pid + "\n}\n"};
}

} // namespace

LaunchctlAnswer runLaunchctl(const std::string& root, const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "bootstrap" && args[1] == "system") {
        return bootstrap(root, args[2]);
    }
    if (args.size() == 2 && args[0] == "bootout") {
        return bootout(root, args[1]);
    }
    if (args.size() == 2 && args[0] == "print") {
        return print(root, args[1]);
    }
    return {usageError, "Unrecognized subcommand or usage error\n"};
}

} // namespace aeridon::sim
