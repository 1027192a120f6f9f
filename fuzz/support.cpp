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
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void keepReportsVisible() {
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
    writeAll(reportFd, "==aeridon fuzz== invariant violated: " + std::string(what) + "\n");
    std::abort();
}

StderrCapture::StderrCapture() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        violation("no temporary file for standard error");
    }
    // The FILE is never closed: the descriptor lives as long as the process.
    file_ = ::fileno(file);
}

StderrCapture::~StderrCapture() {
    if (original_ >= 0) {
        end();
    }
}

void StderrCapture::begin() {
    std::fflush(stderr);
    if (::ftruncate(file_, 0) != 0 || ::lseek(file_, 0, SEEK_SET) != 0) {
        violation("cannot reset the standard error capture");
    }
    original_ = ::dup(STDERR_FILENO);
    if (original_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
        violation("cannot capture standard error");
    }
}

std::string StderrCapture::end() {
    std::fflush(stderr);
    ::dup2(original_, STDERR_FILENO);
    ::close(original_);
    original_ = -1;
    std::string text;
    char chunk[4096];
    off_t offset = 0;
    ssize_t got = 0;
    while ((got = ::pread(file_, chunk, sizeof chunk, offset)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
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
