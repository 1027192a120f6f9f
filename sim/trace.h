// The record of everything the tool asked of the simulated machine: every struct call with its
// request and reply bytes, every sysctl lookup, every pause, open, close and release, every line
// the tool printed, every signal the machine sent it, and every time the machine woke from
// sleep, every launchctl call; and, when asked for, a sample of the machine's die and fans at
// regular times. Kept in memory for tests and, when a path is given, appended to a file as one JSON
// object per line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aeridon::sim {

enum class OutputStream { standardOutput, standardError };

struct TraceEvent {
    enum class Kind {
        structCall,
        pause,
        open,
        close,
        release,
        output,
        signal,
        sysctl,
        wake,
        sample,
        launchctl
    };

    Kind kind;
    std::uint64_t tUs = 0;
    // structCall
    std::uint32_t selector = 0;
    std::vector<std::uint8_t> request{}; // the bytes the driver was handed, at most 80
    std::vector<std::uint8_t> reply{};   // the reply block after the call, at most 80
    // structCall and open: 0, or the IOReturn code of the failure
    std::int32_t kr = 0;
    // pause
    std::uint32_t pauseUs = 0;
    // release
    std::uint32_t object = 0;
    // output: the stream and the line without its newline
    OutputStream stream = OutputStream::standardError;
    std::string line{};
    // signal: its number (SIGINT, SIGTERM or SIGHUP), named without "SIG" in the trace line
    int signal = 0;
    // sysctl: the name asked for ("" when none was given), the length the call left in its
    // length argument (0 when it was given none), and what it returned
    std::string name{};
    std::uint64_t size = 0;
    int rc = 0;
    // launchctl: its arguments joined by spaces in `line`, and its exit status in `rc`
    // wake: nothing but its time, when the machine woke
    // sample: the die's temperature (absent without a thermal model), and each fan's actual
    // speed as the die's cooling counts it, in the order of the fans' digits
    std::optional<double> dieC{};
    std::vector<double> fansRpm{};
};

// Everything printed on `stream` among `events`, each line with its newline.
std::string printedText(const std::vector<TraceEvent>& events, OutputStream stream);

// The event as its trace line, without the newline.
std::string toJsonLine(const TraceEvent& event);

class Trace {
  public:
    // A trace that keeps its events in memory, or (`keepEvents` false) only writes them to its
    // file, so that a long run does not hold them all.
    explicit Trace(bool keepEvents = true) : keepEvents_(keepEvents) {}
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Appends every later event to the file at `path` as well. False, with `error` set, when
    // the file cannot be opened.
    bool appendTo(const std::string& path, std::string& error);
    // Keeps the event (if events are kept), and appends it to the file. False, with `error` set,
    // only for the first line that cannot be written; the file is given up then, so that it ends
    // with whole lines and the failure is told once.
    bool record(TraceEvent event, std::string& error);
    // Every event so far; none when events are not kept.
    const std::vector<TraceEvent>& events() const { return events_; }

  private:
    bool keepEvents_;
    std::vector<TraceEvent> events_;
    int fd_ = -1;
};

} // namespace aeridon::sim
