// Files that are no machine or state file however they are read: devices, FIFOs and files too
// large to hold, made for one test; and a guard that turns a read which would wait forever into
// a failure.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace aeridon::test {

enum class SpecialFile {
    characterDevice, // /dev/null: reads as empty
    linkToDevice,    // a link to /dev/null
    fifo,            // a FIFO no one writes to: opening it to read waits for a writer
    overLimit,       // a sparse file one byte over 16 MiB
    atLimit,         // a sparse file of exactly 16 MiB (zero bytes): read, and not JSON
};

struct SpecialFileCase {
    const char* name;
    SpecialFile kind;
    const char* reason;
};

inline std::vector<SpecialFileCase> specialFileCases() {
    return {
        {"CharacterDevice", SpecialFile::characterDevice, "not a regular file"},
        {"LinkToDevice", SpecialFile::linkToDevice, "not a regular file"},
        {"Fifo", SpecialFile::fifo, "not a regular file"},
        {"OverLimit", SpecialFile::overLimit, "larger than 16 MiB"},
        {"AtLimit", SpecialFile::atLimit, "not valid JSON (at byte 1)"},
    };
}

// The path of a file of `kind`, made in `dir` where it is made at all.
inline std::string makeSpecialFile(SpecialFile kind, const TempDir& dir) {
    const std::string path = dir.file("special");
    constexpr off_t limit = 16 * 1024 * 1024;
    switch (kind) {
    case SpecialFile::characterDevice:
        return "/dev/null";
    case SpecialFile::linkToDevice:
        EXPECT_EQ(symlink("/dev/null", path.c_str()), 0);
        break;
    case SpecialFile::fifo:
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case SpecialFile::overLimit:
    case SpecialFile::atLimit: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, kind == SpecialFile::overLimit ? limit + 1 : limit), 0);
        close(fd);
        break;
    }
    }
    return path;
}

// What `make` returns. Should it still wait after ten seconds (a FIFO at `path` being read),
// the test fails and a writer that comes and goes lets the read end.
template <typename Make>
auto withoutHanging(const std::string& path, Make make) {
    auto result = std::async(std::launch::async, make);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path << " waits for ever";
        const int writer = open(path.c_str(), O_WRONLY);
        if (writer >= 0) {
            close(writer);
        }
    }
    return result.get();
}

} // namespace aeridon::test
