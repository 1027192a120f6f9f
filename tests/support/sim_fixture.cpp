/*
 * Sets up a simulated SMC from JSON text and turns the simulator's trace into values a test can
 * compare. A test installs a machine, runs the code it checks, then reads back text lines, raw
 * request and reply blocks or the total pause time. Each reader walks the whole trace from its
 * start and leaves it unchanged, so the readers can be called in any order and more than once.
 */
#include "support/sim_fixture.h"

#include "smc/four_char_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace aeridon::test {
namespace {

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < count; ++i) {
        // The space goes before each byte but the first, so there is none at the end. " ff" and
        // its terminator fill the four bytes of pair exactly.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string describe(const SMCParamStruct& request) {
    const std::string key = fourCharString(request.key);
    switch (static_cast<SMCCommand>(request.command)) {
    case SMCCommand::keyInfo:
        return "info " + key;
    case SMCCommand::read:
        return "read " + key;
    case SMCCommand::write:
        // A dataSize of 200 is cut to 32 bytes, while 0 leaves the line ending in the space after
        // the key.
        return "write " + key + " " +
               hexBytes(request.bytes, std::min<std::size_t>(request.dataSize, 32));
    }
    return "command " + std::to_string(request.command) + " " + key;
}

} // namespace

sim::Simulator& installMachine(std::string_view json, sim::Options options) {
    std::string error;
    auto machine = sim::parseMachine(json, error);
    // A failed EXPECT_TRUE does not stop the function, so install() is still called, with an empty
    // optional.
    EXPECT_TRUE(machine.has_value()) << error;
    return sim::Simulator::install(std::move(machine), std::move(options));
}

std::vector<std::string> operations(const sim::Simulator& simulator) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        switch (event.kind) {
        case sim::TraceEvent::Kind::structCall:
            // The size has to match before the copy below, which reads sizeof request bytes
            // whatever the buffer holds.
            if (event.request.size() != sizeof(SMCParamStruct)) {
                lines.push_back("bad call");
            } else {
                SMCParamStruct request;
                std::memcpy(&request, event.request.data(), sizeof request);
                lines.push_back(describe(request));
            }
            break;
        case sim::TraceEvent::Kind::pause:
            lines.push_back("pause " + std::to_string(event.pauseUs));
            break;
        case sim::TraceEvent::Kind::open:
            lines.push_back("open");
            break;
        case sim::TraceEvent::Kind::close:
            lines.push_back("close");
            break;
        case sim::TraceEvent::Kind::release:
            lines.push_back("release " + std::to_string(event.object));
            break;
        }
    }
    return lines;
}

std::vector<std::string> smcOperations(const sim::Simulator& simulator) {
    std::vector<std::string> lines = operations(simulator);
    std::erase_if(lines, [](const std::string& line) {
        return line == "open" || line == "close" || line.starts_with("release ");
    });
    return lines;
}

std::vector<Exchange> exchanges(const sim::Simulator& simulator) {
    std::vector<Exchange> result;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        // Zeroed first, so a block shorter than the struct keeps zeros in its tail; a longer one
        // is cut. Malformed calls are kept, so entry n belongs to the nth struct-call line of
        // operations().
        Exchange exchange{};
        std::memcpy(&exchange.request, event.request.data(),
                    std::min(event.request.size(), sizeof exchange.request));
        std::memcpy(&exchange.reply, event.reply.data(),
                    std::min(event.reply.size(), sizeof exchange.reply));
        exchange.kr = event.kr;
        result.push_back(exchange);
    }
    return result;
}

std::uint64_t totalPauseUs(const sim::Simulator& simulator) {
    std::uint64_t total = 0;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::pause) {
            total += event.pauseUs;
        }
    }
    return total;
}

} // namespace aeridon::test
