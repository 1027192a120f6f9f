// A log rotated under the running tool, as newsyslog rotates the service's: the descriptor moves
// to the new file of the same name, and to nothing else.
#include "platform/log_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace aeridon {
namespace {

void writeText(int descriptor, const std::string& text) {
    // A short write fails here as well as an error, since the count must equal the whole text. The
    // assertion returns from this helper only, so the calling test runs on.
    ASSERT_EQ(::write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

class RotatedLog : public testing::Test {
  protected:
    void SetUp() override {
        // Opened under the log's own name, so the descriptor and the name agree until `rotate`
        // parts them.
        log_ = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(log_, 0);
        writeText(log_, "before\n");
    }
    void TearDown() override { ::close(log_); }

    std::string path() const { return folder_.file("aeridon.log"); }
    // What newsyslog does: the log renamed, and (unless `recreate` is false) a new empty one.
    void rotate(bool recreate = true) {
        // A rename leaves open descriptors on the same file: `log_` now writes to aeridon.log.0
        // until it is reopened.
        ASSERT_EQ(std::rename(path().c_str(), folder_.file("aeridon.log.0").c_str()), 0);
        if (recreate) {
            test::writeFile(path(), "");
        }
    }

    test::TempDir folder_;
    int log_ = -1;
};

TEST_F(RotatedLog, TheOpenFileIsFoundByItsName) {
    EXPECT_EQ(platform::openFilePath(log_), path());
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe is open but has no name in the file system, so there is no path to give.
    EXPECT_EQ(platform::openFilePath(ends[1]), std::nullopt);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(RotatedLog, LinesAfterTheRotationGoToTheNewFile) {
    EXPECT_FALSE(platform::reopenIfRotated(log_, path()));
    rotate();
    EXPECT_TRUE(platform::reopenIfRotated(log_, path()));
    writeText(log_, "after\n");
    // The descriptor and the name agree again, so a second call finds nothing to do.
    EXPECT_FALSE(platform::reopenIfRotated(log_, path()));
    EXPECT_EQ(test::readFile(path()), "after\n");
    EXPECT_EQ(test::readFile(folder_.file("aeridon.log.0")), "before\n");
}

TEST_F(RotatedLog, UntilTheNewFileIsThereLinesStayInTheOldOne) {
    rotate(false);
    EXPECT_FALSE(platform::reopenIfRotated(log_, path()));
    writeText(log_, "after\n");
    EXPECT_EQ(test::readFile(folder_.file("aeridon.log.0")), "before\nafter\n");
}

TEST_F(RotatedLog, ALinkInTheLogsPlaceIsNotFollowed) {
    rotate(false);
    const std::string elsewhere = folder_.file("elsewhere");
    // The link's target exists, so a refusal cannot come from a dangling link.
    test::writeFile(elsewhere, "");
    // The name must be free here, hence `rotate(false)`: symlink fails on an existing one.
    ASSERT_EQ(::symlink(elsewhere.c_str(), path().c_str()), 0);
    EXPECT_FALSE(platform::reopenIfRotated(log_, path()));
    writeText(log_, "after\n");
    EXPECT_EQ(test::readFile(elsewhere), "");
}

} // namespace
} // namespace aeridon
