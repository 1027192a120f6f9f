#include "sim/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace aeridon::sim {

std::optional<std::string> readTextFile(const std::string& path, std::string& error,
                                        bool* missing) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (missing != nullptr) {
        *missing = file == nullptr && errno == ENOENT;
    }
    if (file == nullptr) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    const bool failed = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        error = std::strerror(readErrno);
        return std::nullopt;
    }
    return text;
}

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    // The process id keeps two runs that share a state file from writing one temporary file.
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    // The new contents reach the disk before the rename makes them the file's: otherwise a
    // crash soon after could leave the renamed file empty.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                         std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace aeridon::sim
