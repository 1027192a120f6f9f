// follow with its standard error on a pipe that is full and that nobody reads, as under a service
// manager whose log reader hangs, or `aeridon follow … 2>&1 | less` left on its first page: the
// messages are dropped, and the run keeps its intervals, stops on SIGTERM and gives every fan
// back, exactly as when its messages are read.
#include "state_file.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "trace_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace aeridon {
namespace {

constexpr std::uint64_t intervalUs = 2'000'000;
constexpr std::uint64_t signalUs = 60'000'000;
// Real time, the only real wait of the test: a tool that hangs is killed and the test fails.
constexpr int watchdogMs = 30'000;

const std::string curve = "50:0,70:40,85:100";

struct StuckRun {
    bool exited = false; // false: still running when the watchdog ran out, and killed
    int status = -1;     // the exit status; -1 if the process did not exit normally
};

void setNonBlocking(int descriptor, bool on) {
    const int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Writes into the pipe until it takes no more, then leaves its writing end blocking, as a
// process's standard error is: a write from the tool would wait for a reader that never comes.
void fillToTheBrim(int writer) {
    setNonBlocking(writer, true);
    const std::string chunk(4096, 'x');
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        while (write(writer, chunk.data(), size) > 0) {
        }
    }
    setNonBlocking(writer, false);
}

// Runs the tool with `args` and exactly `env`, its standard error on a full pipe whose reading
// end this process holds open and never reads, its standard output on /dev/null. A second pipe,
// whose writing end only the tool holds, closes when the tool exits; waiting on it is the
// watchdog.
// `stream` is the descriptor put on the full pipe, standard error unless said; `meanwhile` runs
// once the tool was started, with its process id.
StuckRun runIntoAFullPipe(const std::vector<std::string>& args, std::vector<std::string> env,
                          int stream = STDERR_FILENO,
                          const std::function<void(pid_t)>& meanwhile = {}) {
    test::ToolCommand command(args, std::move(env));

    int messages[2];
    int lifeline[2];
    if (pipe(messages) != 0 || pipe(lifeline) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    fillToTheBrim(messages[1]);
    pollfd full{messages[1], POLLOUT, 0};
    EXPECT_EQ(poll(&full, 1, 0), 0) << "the pipe still has room";

    const pid_t child = fork();
    if (child == 0) {
        const int nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, stream == STDERR_FILENO ? STDOUT_FILENO : STDERR_FILENO);
        dup2(messages[1], stream);
        close(nowhere);
        close(messages[0]);
        close(messages[1]);
        close(lifeline[0]);
        command.exec();
    }
    close(messages[1]);
    close(lifeline[1]);
    if (meanwhile) {
        meanwhile(child);
    }

    StuckRun run;
    pollfd ended{lifeline[0], POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&ended, 1, watchdogMs)) < 0 && errno == EINTR) {
    }
    if (ready == 0) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.exited = ready > 0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(lifeline[0]);
    close(messages[0]);
    return run;
}

// The times of the trace's pauses of `us`, and of its signals, in the virtual clock's
// microseconds.
struct Timeline {
    std::vector<std::uint64_t> pauses;
    std::vector<std::uint64_t> signals;
    std::uint64_t lastUs = 0;
};

Timeline timeline(const std::string& tracePath, std::uint64_t us) {
    Timeline found;
    std::istringstream in(test::readFile(tracePath));
    for (std::string line; std::getline(in, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || !event.contains("t_us")) {
            ADD_FAILURE() << "not a trace event: " << line;
            continue;
        }
        const auto tUs = event["t_us"].get<std::uint64_t>();
        found.lastUs = std::max(found.lastUs, tUs);
        if (event.value("pause_us", std::uint64_t{0}) == us) {
            found.pauses.push_back(tUs);
        }
        if (event.contains("signal")) {
            found.signals.push_back(tUs);
        }
    }
    return found;
}

std::vector<std::string> traced(const std::string& tracePath) {
    std::vector<std::string> events;
    for (const test::TracedEvent& event : test::readTraceFile(tracePath)) {
        events.push_back(event.what);
    }
    return events;
}

class FullPipe : public testing::Test {
  protected:
    std::vector<std::string> environment(const std::string& run) const {
        return {"AERIDON_SIM_CLOCK=virtual",
                "AERIDON_SIM_STATE=" + dir_.file(run + "-state.json"),
                "AERIDON_SIM_TRACE=" + dir_.file(run + "-trace.jsonl"),
                "AERIDON_SIM_MACHINE=" + test::sourcePath("sim/machines/m3.json"),
                "AERIDON_SIM_LOAD=30@0",
                "AERIDON_SIM_SIGNAL=TERM@" + std::to_string(signalUs / 1000)};
    }

    std::string stateOf(const std::string& run, const std::string& key) const {
        return test::stateOf(dir_.file(run + "-state.json"), key);
    }

    test::TempDir dir_;
};

TEST_F(FullPipe, FollowKeepsItsIntervalsAndStopsOnSigtermAsWhenItsMessagesAreRead) {
    const StuckRun stuck = runIntoAFullPipe({"follow", curve}, environment("stuck"));
    ASSERT_TRUE(stuck.exited) << "follow still ran " << watchdogMs / 1000
                              << " s after it started, and was killed";
    EXPECT_EQ(stuck.status, 0);

    // The intervals keep coming, one every 2 s of the virtual clock, up to the signal, which
    // cuts the last one short; the hand-back takes less than one more interval.
    const Timeline time = timeline(dir_.file("stuck-trace.jsonl"), intervalUs);
    ASSERT_EQ(time.signals, std::vector<std::uint64_t>{signalUs});
    ASSERT_GE(time.pauses.size(), 20U);
    for (std::size_t i = 1; i < time.pauses.size(); ++i) {
        EXPECT_EQ(time.pauses[i] - time.pauses[i - 1], intervalUs) << "interval " << i;
    }
    EXPECT_LT(time.pauses.back(), signalUs);
    EXPECT_GT(time.pauses.back() + intervalUs, signalUs);
    EXPECT_LT(time.lastUs, signalUs + intervalUs);

    for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
        EXPECT_EQ(stateOf("stuck", key), "00") << key;
    }
    for (const char* key : {"F0Tg", "F1Tg"}) {
        EXPECT_EQ(stateOf("stuck", key), "00 00 00 00") << key;
    }

    // The same run with its messages read: the very same calls, pauses and lines, the level
    // lines and the last message among them; the full pipe changed nothing but what reached it.
    const test::ToolRun read = test::runTool({"follow", curve}, environment("read"));
    EXPECT_EQ(read.status, 0);
    const std::vector<std::string> events = traced(dir_.file("stuck-trace.jsonl"));
    EXPECT_EQ(events, traced(dir_.file("read-trace.jsonl")));
    EXPECT_GE(std::count_if(
                  events.begin(), events.end(),
                  [](const std::string& event) { return event.starts_with("stderr follow: T"); }),
              3);
    EXPECT_EQ(events.back(), "stderr aeridon: follow stopped, fans returned to automatic control");
    EXPECT_TRUE(read.standardError.ends_with(
        "aeridon: follow stopped, fans returned to automatic control\n"));
}

// status --watch with its standard output on a full pipe: it waits in the write of its first view.
// A stop signal there ends the watch, with success, as it does between views; before, the write
// was tried again and the watch waited on for ever.
TEST(FullStandardOutput, AStopSignalEndsAWatchThatWaitsOnItsReader) {
    const std::string m3 = test::sourcePath("sim/machines/m3.json");
    const StuckRun run = runIntoAFullPipe(
        {"status", "--watch", "0.5"}, {"AERIDON_SIM_MACHINE=" + m3}, STDOUT_FILENO, [](pid_t pid) {
            // Real time: until the kernel shows it waiting in a write to the pipe.
            const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
            for (int look = 0; look < 500; ++look) {
                if (test::readFile(wchan).find("pipe_write") != std::string::npos) {
                    break;
                }
                usleep(10'000);
            }
            kill(pid, SIGTERM);
        });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
}

} // namespace
} // namespace aeridon
