/*
 * Turns trace events into one-line JSON records and hands them to a file, to memory or to both.
 * Trace::record formats an event with toJsonLine and writes it while a file is open, then keeps
 * the event if the trace was made to. The descriptor fd_ links the methods: appendTo sets it, a
 * failed write resets it to -1, and the destructor closes what is left.
 */
#include "sim/trace.h"

#include "sim/file_io.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace aeridon::sim {
namespace {

// Two lowercase digits per byte, high half first, so 0x0A gives "0a"; no bytes give an empty
// string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "INT";
    case SIGTERM:
        return "TERM";
    case SIGHUP:
        return "HUP";
    default:
        return std::to_string(signal);
    }
}

// `text` as a JSON string. Escaping keeps quotes, backslashes and control characters from
// breaking the one-line record; a byte that is not UTF-8 is replaced rather than ending the run.
std::string jsonText(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string printedText(const std::vector<TraceEvent>& events, OutputStream stream) {
    std::string text;
    for (const TraceEvent& event : events) {
        if (event.kind == TraceEvent::Kind::output && event.stream == stream) {
            text += event.line + "\n";
        }
    }
    return text;
}

// Each kind must add at least one field, because the opening part already ends in a comma. Text
// that comes from outside goes through jsonText; the fixed words, numbers and hex digits need no
// escaping.
std::string toJsonLine(const TraceEvent& event) {
    std::string line = "{\"t_us\":" + std::to_string(event.tUs) + ",";
    switch (event.kind) {
    case TraceEvent::Kind::structCall:
        line += "\"call\":\"struct\",\"selector\":" + std::to_string(event.selector) +
                ",\"request\":\"" + hex(event.request) + "\",\"kr\":" + std::to_string(event.kr) +
                ",\"reply\":\"" + hex(event.reply) + "\"";
        break;
    case TraceEvent::Kind::pause:
        line += "\"pause_us\":" + std::to_string(event.pauseUs);
        break;
    case TraceEvent::Kind::open:
        line += "\"call\":\"open\",\"kr\":" + std::to_string(event.kr);
        break;
    case TraceEvent::Kind::close:
        line += "\"call\":\"close\"";
        break;
    case TraceEvent::Kind::release:
        line += "\"call\":\"release\",\"object\":" + std::to_string(event.object);
        break;
    case TraceEvent::Kind::output:
        line += std::string("\"stream\":") +
                (event.stream == OutputStream::standardError ? "\"stderr\"" : "\"stdout\"") +
                ",\"line\":" + jsonText(event.line);
        break;
    case TraceEvent::Kind::signal:
        line += "\"signal\":\"" + signalName(event.signal) + "\"";
        break;
    case TraceEvent::Kind::sysctl:
        line += "\"call\":\"sysctl\",\"name\":" + jsonText(event.name) +
                ",\"size\":" + std::to_string(event.size) + ",\"rc\":" + std::to_string(event.rc);
        break;
    case TraceEvent::Kind::launchctl:
        line += "\"call\":\"launchctl\",\"args\":" + jsonText(event.line) +
                ",\"rc\":" + std::to_string(event.rc);
        break;
    case TraceEvent::Kind::wake:
        line += "\"event\":\"wake\"";
        break;
    case TraceEvent::Kind::sample:
        // Without a die temperature the field is still present, as null. No fans give an empty
        // array.
        line += "\"event\":\"sample\",\"die_c\":" +
                (event.dieC ? nlohmann::json(*event.dieC).dump() : std::string("null")) +
                ",\"fans_rpm\":" + nlohmann::json(event.fansRpm).dump();
        break;
    }
    return line + "}";
}

Trace::~Trace() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Trace::appendTo(const std::string& path, std::string& error) {
    // The new file is opened before the old one is closed, so a failed open leaves the trace
    // writing where it did before. O_APPEND keeps what the file already holds.
    const int fd = clearOfStandardStreams(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    return true;
}

bool Trace::record(TraceEvent event, std::string& error) {
    // Stays true when no file is open, since there was nothing to write.
    bool written = true;
    // Written line by line, unbuffered, so that a run that is cut short still leaves whole lines.
    if (fd_ >= 0 && !writeAll(fd_, toJsonLine(event) + "\n")) {
        // The error text is taken before the close, which may change errno.
        error = std::strerror(errno);
        ::close(fd_);
        // With -1 here, later calls skip the file and return true, and the destructor does not
        // close the descriptor again.
        fd_ = -1;
        written = false;
    }
    // The event is kept even if its line could not be written. It is moved only now, after
    // toJsonLine has read it.
    if (keepEvents_) {
        events_.push_back(std::move(event));
    }
    return written;
}

} // namespace aeridon::sim
