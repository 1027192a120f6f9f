// Standard error pointed at a pipe, a socket or a file in this very process: a line that a full
// pipe or socket cannot take is dropped at once, without waiting for a reader; anywhere with room
// takes the exact line.
#include "platform/output.h"
#include "support/simulated_mac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace aeridon::platform {
namespace {

const std::string levelLine = "follow: Tp01 71.3 °C, fans at 45.2 %";

// The stream `stream` (standard error unless said) is `descriptor` while it lives; the real one
// comes back after, whatever failed.
class StandardErrorOn {
  public:
    explicit StandardErrorOn(int descriptor, int stream = STDERR_FILENO)
        : stream_(stream), saved_(dup(stream)) {
        dup2(descriptor, stream_);
    }
    ~StandardErrorOn() {
        dup2(saved_, stream_);
        close(saved_);
    }
    StandardErrorOn(const StandardErrorOn&) = delete;
    StandardErrorOn& operator=(const StandardErrorOn&) = delete;

  private:
    int stream_;
    int saved_;
};

// A write that waits for a reader would hang the suite: after ten seconds SIGALRM interrupts it,
// and the test fails instead.
volatile std::sig_atomic_t watchdogFired = 0;
extern "C" void fireWatchdog(int) {
    watchdogFired = 1;
}

class Watchdog {
  public:
    Watchdog() {
        watchdogFired = 0;
        struct sigaction action {};
        action.sa_handler = fireWatchdog;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: the write it interrupts returns.
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &previous_);
        alarm(10);
    }
    ~Watchdog() {
        alarm(0);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    struct sigaction previous_;
};

void setNonBlocking(int descriptor, bool on) {
    const int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Where standard error can lead: a "pipe", a "socket" or a "file". [0] reads, [1] writes.
struct Channel {
    int ends[2] = {-1, -1};

    explicit Channel(const std::string& kind) {
        if (kind == "pipe") {
            EXPECT_EQ(pipe(ends), 0);
        } else if (kind == "socket") {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        } else {
            char name[] = "/tmp/aeridon-output-XXXXXX";
            ends[1] = mkstemp(name);
            ends[0] = open(name, O_RDONLY);
            unlink(name);
            EXPECT_GE(ends[0], 0);
            EXPECT_GE(ends[1], 0);
        }
    }
    ~Channel() {
        close(ends[0]);
        close(ends[1]);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Writes until the channel takes no more, and returns what it took. The writing end is left
    // blocking, as a process's standard error is, so that a write now would wait for the reader.
    std::string fill() const {
        setNonBlocking(ends[1], true);
        std::string written;
        std::string chunk(4096, '\0');
        for (std::size_t size : {std::size_t{4096}, std::size_t{1}}) {
            for (;;) {
                for (std::size_t i = 0; i < size; ++i) {
                    chunk[i] = static_cast<char>('a' + (written.size() + i) % 26);
                }
                const ssize_t took = write(ends[1], chunk.data(), size);
                if (took <= 0) {
                    break;
                }
                written.append(chunk, 0, static_cast<std::size_t>(took));
            }
        }
        setNonBlocking(ends[1], false);
        return written;
    }

    // Whether a write could go ahead now.
    bool hasRoom() const {
        pollfd watched{ends[1], POLLOUT, 0};
        return poll(&watched, 1, 0) == 1 && (watched.revents & POLLOUT) != 0;
    }

    // Everything the reader would find now.
    std::string drain() const {
        setNonBlocking(ends[0], true);
        std::string found;
        char chunk[4096];
        for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
            found.append(chunk, static_cast<std::size_t>(got));
        }
        setNonBlocking(ends[0], false);
        return found;
    }
};

// The reader stopped reading: the line is dropped, the call returns at once, and what the
// reader will find is exactly what was there before. The line is still traced. Once the reader
// has caught up, the next line arrives whole: nothing of the dropped one was left behind.
TEST(PrintError, ALineThatAFullPipeOrSocketCannotTakeIsDropped) {
    for (const char* kind : {"pipe", "socket"}) {
        test::SimulatedMac mac(std::nullopt);
        const Channel channel(kind);
        const std::string filled = channel.fill();
        ASSERT_FALSE(filled.empty()) << kind;
        ASSERT_FALSE(channel.hasRoom()) << kind;
        {
            const StandardErrorOn redirected(channel.ends[1]);
            const Watchdog watchdog;
            printError({"follow: Tp01 71.3 °C, ", "fans at 45.2 %"});
            EXPECT_EQ(watchdogFired, 0) << kind << ": printError waited for the reader";
        }
        const std::string found = channel.drain();
        EXPECT_EQ(found.size(), filled.size()) << kind;
        EXPECT_TRUE(found == filled) << kind << ": the reader finds more or other than was there";
        EXPECT_EQ(test::standardError(mac.simulator()), levelLine + "\n") << kind;

        {
            const StandardErrorOn redirected(channel.ends[1]);
            const Watchdog watchdog;
            printError({"aeridon: follow stopped, fans returned to automatic control"});
        }
        EXPECT_EQ(channel.drain(), "aeridon: follow stopped, fans returned to automatic control\n")
            << kind;
    }
}

// Anywhere with room takes the exact lines, in order; a file never drops one.
TEST(PrintError, APipeOrSocketWithRoomAndAFileTakeTheExactLines) {
    for (const char* kind : {"pipe", "socket", "file"}) {
        const Channel channel(kind);
        {
            const StandardErrorOn redirected(channel.ends[1]);
            const Watchdog watchdog;
            printError({"follow: Tp01 71.3 °C, ", "fans at 45.2 %"});
            printError({"aeridon: follow stopped, fans returned to automatic control"});
        }
        EXPECT_EQ(channel.drain(),
                  levelLine + "\naeridon: follow stopped, fans returned to automatic control\n")
            << kind;
    }
}

// follow --json's records go to standard output by the messages' rule: a full pipe or socket
// drops a record at once (the trace still has it), anywhere with room takes it whole.
TEST(PrintRecord, ARecordThatAFullPipeOrSocketCannotTakeIsDroppedAndOtherwiseWritten) {
    const std::string record = R"({"event":"stopped"})";
    for (const char* kind : {"pipe", "socket"}) {
        test::SimulatedMac mac(std::nullopt);
        const Channel channel(kind);
        const std::string filled = channel.fill();
        ASSERT_FALSE(channel.hasRoom()) << kind;
        {
            const StandardErrorOn redirected(channel.ends[1], STDOUT_FILENO);
            const Watchdog watchdog;
            printRecord({record});
            EXPECT_EQ(watchdogFired, 0) << kind << ": printRecord waited for the reader";
        }
        EXPECT_TRUE(channel.drain() == filled) << kind;
        EXPECT_EQ(test::standardOutput(mac.simulator()), record + "\n") << kind;
    }
    for (const char* kind : {"pipe", "socket", "file"}) {
        const Channel channel(kind);
        {
            const StandardErrorOn redirected(channel.ends[1], STDOUT_FILENO);
            const Watchdog watchdog;
            printRecord({record});
        }
        EXPECT_EQ(channel.drain(), record + "\n") << kind;
    }
}

} // namespace
} // namespace aeridon::platform
