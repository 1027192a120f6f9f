#include "sim/trace.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

namespace aeridon::sim {
namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace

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
                ",\"line\":" +
                nlohmann::json(event.line)
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        break;
    }
    return line + "}";
}

Trace::~Trace() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool Trace::appendTo(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
    return true;
}

void Trace::record(TraceEvent event) {
    if (file_ != nullptr) {
        // Flushed line by line so that a run that is cut short still leaves whole lines.
        std::fputs((toJsonLine(event) + "\n").c_str(), file_);
        std::fflush(file_);
    }
    events_.push_back(std::move(event));
}

} // namespace aeridon::sim
