/*
 * Turns the simulator's single trace into forms a test can compare: text lines, printed output,
 * typed request and reply blocks, and a sum of pauses. Each reader walks the trace from its start
 * and leaves the simulator unchanged, so they can be called repeatedly and in any order.
 * smcOperations filters the text that operations makes, so the wording of those lines must change
 * in both places together.
 */
#include "support/simulated_mac.h"

#include "sim/wire_block.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace aeridon::test {
namespace {

// A request as the simulated driver reads it, in the trace notation of operations().
std::string describe(const std::vector<std::uint8_t>& bytes) {
    const sim::WireBlock request(bytes);
    const std::string key = sim::unpackName(request.key());
    switch (static_cast<sim::WireCommand>(request.command())) {
    case sim::WireCommand::keyInfo:
        return "info " + key;
    case sim::WireCommand::read:
        return "read " + key;
    case sim::WireCommand::write:
        // The request states its own dataSize, which may exceed the value field, so the count is
        // capped before first() takes that many bytes. A dataSize of 2 shows two bytes, as in
        // "write F0md 01 00"; one of 40 shows 32.
        return "write " + key + " " +
               hexBytes(request.value().first(
                   std::min<std::size_t>(request.dataSize(), sim::wireValueBytes)));
    case sim::WireCommand::keyAtIndex:
        return "index " + std::to_string(request.index());
    }
    // Reached by a command number that matches no case above, which is shown as the plain number.
    return "command " + std::to_string(request.command()) + " " + key;
}

} // namespace

// Members are built in the order they are declared, so simulator_ must stay declared before
// attached_, which takes it here and is destroyed first.
SimulatedMac::SimulatedMac(std::optional<sim::Machine> machine, sim::Options options)
    : simulator_(std::move(machine), std::move(options)), attached_(simulator_) {}

const sim::SimKey& SimulatedMac::key(std::string_view name) const {
    const sim::SimKey* found =
        simulator_.machine() == nullptr ? nullptr : simulator_.machine()->findKey(name);
    if (found == nullptr) {
        ADD_FAILURE() << "the machine has no key " << name;
        // ADD_FAILURE records the failure but does not stop the test, so the caller still needs a
        // valid reference. The static default key outlives the call.
        static const sim::SimKey none;
        return none;
    }
    return *found;
}

std::vector<std::string> operations(const sim::Simulator& simulator) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        switch (event.kind) {
        case sim::TraceEvent::Kind::structCall:
            // Only a block of exactly wireBlockSize is decoded; a shorter or longer one has no
            // dependable field positions.
            lines.push_back(event.request.size() == sim::wireBlockSize ? describe(event.request)
                                                                       : "bad call");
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
        case sim::TraceEvent::Kind::signal:
            lines.push_back("signal " + std::to_string(event.signal));
            break;
        case sim::TraceEvent::Kind::sysctl:
            lines.push_back("sysctl " + event.name);
            break;
        case sim::TraceEvent::Kind::wake:
            lines.push_back("wake");
            break;
        case sim::TraceEvent::Kind::launchctl:
            lines.push_back("launchctl " + event.line);
            break;
        case sim::TraceEvent::Kind::output:
        case sim::TraceEvent::Kind::sample:
            break;
        }
    }
    return lines;
}

std::vector<std::string> smcOperations(const sim::Simulator& simulator) {
    std::vector<std::string> lines = operations(simulator);
    // The filter names what to drop, so any other line, such as "wake", stays.
    std::erase_if(lines, [](const std::string& line) {
        return line == "open" || line == "close" || line.starts_with("release ") ||
               line.starts_with("sysctl ");
    });
    return lines;
}

std::vector<std::string> pausesAndLines(const sim::Simulator& simulator) {
    std::vector<std::string> lines;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind == sim::TraceEvent::Kind::pause) {
            lines.push_back("pause " + std::to_string(event.pauseUs));
        } else if (event.kind == sim::TraceEvent::Kind::output) {
            // Lines of both output streams are taken, interleaved as they were printed.
            lines.push_back(event.line);
        }
    }
    return lines;
}

std::string standardError(const sim::Simulator& simulator) {
    return sim::printedText(simulator.trace(), sim::OutputStream::standardError);
}

std::string standardOutput(const sim::Simulator& simulator) {
    return sim::printedText(simulator.trace(), sim::OutputStream::standardOutput);
}

std::vector<Exchange> exchanges(const sim::Simulator& simulator) {
    std::vector<Exchange> result;
    for (const sim::TraceEvent& event : simulator.trace()) {
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        Exchange exchange{};
        // Each copy is bounded by the smaller of the two sizes. A short block leaves the rest of
        // its struct zero, from the initialisation above, and a long one is cut. Malformed calls
        // therefore keep their place in the result.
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
