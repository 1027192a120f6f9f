/*
 * Keeps failure reports visible while standard error is quiet, and loads the machines that fuzz
 * runs start from. The two halves meet in violation(), which aborts the process. reportFd carries
 * the first half: keepReportsVisible() sets it to a duplicate of descriptor 2, and
 * QuietStandardError later restores descriptor 2 from it, so that call has to come first. The
 * machines are read and parsed once, on first use.
 */
#include "support.h"

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace aeridon::fuzz {
namespace {

// Where reports go: a duplicate of the standard error the process started with.
int reportFd = STDERR_FILENO;

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            return;
        }
        // write() may take only part of the text, so the loop goes on with what is left.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void keepReportsVisible() {
    // A second call must not duplicate descriptor 2 again, since by then it may point to
    // /dev/null.
    if (reportFd != STDERR_FILENO) {
        return;
    }
    const int copy = ::dup(STDERR_FILENO);
    if (copy < 0) {
        return;
    }
    reportFd = copy;
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copy)));
}

void violation(std::string_view what) {
    // libFuzzer's own lines about the crash (and where it kept the input) follow on descriptor
    // 2, which may be quiet.
    std::fflush(stderr);
    if (reportFd != STDERR_FILENO) {
        ::dup2(reportFd, STDERR_FILENO);
    }
    writeAll(reportFd, "==aeridon fuzz== invariant violated: " + std::string(what) + "\n");
    std::abort();
}

QuietStandardError::QuietStandardError() {
    static const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // While reportFd is still descriptor 2 itself, no copy exists from which the destructor could
    // restore it.
    if (nullFd < 0 || reportFd == STDERR_FILENO) {
        violation("standard error cannot be quieted before keepReportsVisible()");
    }
    std::fflush(stderr);
    if (::dup2(nullFd, STDERR_FILENO) < 0) {
        violation("cannot quiet standard error");
    }
}

QuietStandardError::~QuietStandardError() {
    // Text still buffered has to go out while descriptor 2 is /dev/null, or it would appear after
    // the restore.
    std::fflush(stderr);
    ::dup2(reportFd, STDERR_FILENO);
}

std::string printed(const sim::Simulator& simulator, sim::OutputStream stream) {
    return sim::printedText(simulator.trace(), stream);
}

bool touched(const sim::Simulator& simulator) {
    return std::any_of(
        simulator.trace().begin(), simulator.trace().end(),
        [](const sim::TraceEvent& event) { return event.kind != sim::TraceEvent::Kind::output; });
}

std::string readSourceFile(std::string_view relative) {
    const std::string path = std::string(AERIDON_SOURCE_DIR) + "/" + std::string(relative);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        violation("cannot read " + path);
    }
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}

const std::vector<ShippedMachine>& shippedMachines() {
    static const std::vector<ShippedMachine> machines = [] {
        namespace fs = std::filesystem;
        std::vector<std::string> names;
        for (const auto& entry :
             fs::directory_iterator(fs::path(AERIDON_SOURCE_DIR) / "sim" / "machines")) {
            if (entry.path().extension() == ".json") {
                names.push_back(entry.path().filename().string());
            }
        }
        // Directory order is unspecified. Sorting keeps each index on the same machine while the
        // set of files is unchanged, so a saved input that picks its machine by index replays
        // alike.
        std::sort(names.begin(), names.end());
        std::vector<ShippedMachine> parsed;
        for (const std::string& name : names) {
            std::string text = readSourceFile("sim/machines/" + name);
            std::string error;
            auto machine = sim::parseMachine(text, error);
            if (!machine) {
                violation("sim/machines/" + name + " does not parse: " + error);
            }
            parsed.push_back({name, std::move(text), std::move(*machine)});
        }
        return parsed;
    }();
    return machines;
}

} // namespace aeridon::fuzz
