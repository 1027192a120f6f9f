/*
 * Turns each line of a trace file, a JSON object, into a TracedEvent whose text matches the
 * notation the tests compare against. The reader parses line by line, has the line's fields decide
 * which kind of event it is, and stamps the time on the result last. Struct calls take a longer
 * way: their hex blocks are decoded first, then named by the command in the request. Input that
 * does not fit fails the running test without stopping the reading.
 */
#include "trace_file.h"

#include "sim/json_text.h"
#include "sim/wire_block.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace aeridon::test {
namespace {

using nlohmann::json;

// The bytes of a block as the trace holds them: hex pairs without spaces.
Bytes blockBytes(const json& event, const char* field) {
    // A missing field counts as an empty string. Where the text does not parse, the test fails
    // here and the caller gets no bytes, which its own size check then catches.
    const auto bytes = sim::parseHexBytes(event.value(field, ""), sim::wireBlockSize);
    EXPECT_TRUE(bytes.has_value()) << field << " of " << event.dump();
    return bytes.value_or(Bytes{});
}

// A missing "kr" counts as -1, so as a failed call. The reply's size is checked before its result
// is looked at, since a WireBlock is only built on a full block.
TracedEvent structCall(const json& event) {
    const Bytes request = blockBytes(event, "request");
    const Bytes reply = blockBytes(event, "reply");
    TracedEvent traced;
    traced.accepted = event.value("kr", -1) == 0 && reply.size() == sim::wireBlockSize &&
                      sim::WireBlock(reply).result() == 0;
    if (request.size() != sim::wireBlockSize) {
        traced.what = "bad call";
        return traced;
    }
    const sim::WireBlock block(request);
    const std::string key = sim::unpackName(block.key());
    switch (static_cast<sim::WireCommand>(block.command())) {
    case sim::WireCommand::keyInfo:
        traced.what = "info " + key;
        break;
    case sim::WireCommand::read:
        traced.what = "read " + key;
        break;
    case sim::WireCommand::write:
        // The size comes from the request itself, so it is capped at the bytes a value can hold:
        // size 1 prints "01", a size of 40 only the first 32 bytes.
        traced.what = "write " + key + " " +
                      hexBytes(block.value().first(
                          std::min<std::size_t>(block.dataSize(), sim::wireValueBytes)));
        break;
    case sim::WireCommand::keyAtIndex:
        traced.what = "index " + std::to_string(block.index());
        break;
    default:
        traced.what = "command " + std::to_string(block.command()) + " " + key;
        break;
    }
    return traced;
}

TracedEvent named(std::string what) {
    TracedEvent traced;
    traced.what = std::move(what);
    return traced;
}

// The order of the tests decides the kind: the first field that matches wins, and "call" is looked
// at only once "pause_us" and "stream" are ruled out.
TracedEvent describe(const json& event) {
    if (event.contains("pause_us")) {
        return named("pause " + std::to_string(event["pause_us"].get<std::uint64_t>()));
    }
    if (event.contains("stream")) {
        return named(event["stream"].get<std::string>() + " " + event["line"].get<std::string>());
    }
    const std::string call = event.value("call", "");
    if (call == "struct") {
        return structCall(event);
    }
    if (call == "release") {
        return named("release " + std::to_string(event["object"].get<std::uint64_t>()));
    }
    if (call == "sysctl") {
        return named("sysctl " + event["name"].get<std::string>());
    }
    if (event.contains("signal")) {
        return named("signal " + event["signal"].get<std::string>());
    }
    if (event.contains("event")) {
        TracedEvent traced = named(event["event"].get<std::string>());
        if (event.contains("die_c")) {
            traced.dieCelsius = event["die_c"].get<double>();
        }
        return traced;
    }
    // Only open and close may get this far. Anything else fails the test but is still returned
    // under its call's name, empty if it has none.
    EXPECT_TRUE(call == "open" || call == "close") << "unknown trace event " << event.dump();
    return named(call);
}

} // namespace

std::vector<TracedEvent> readTraceFile(const std::string& path) {
    std::vector<TracedEvent> events;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        // With exceptions turned off, malformed text yields a discarded value, which is no object,
        // so it is reported below like any other bad line, a blank one included.
        const json event = json::parse(line, nullptr, false);
        if (!event.is_object() || !event.contains("t_us")) {
            ADD_FAILURE() << "not a trace event: " << line;
            continue;
        }
        TracedEvent traced = describe(event);
        traced.tUs = event["t_us"].get<std::uint64_t>();
        events.push_back(std::move(traced));
    }
    return events;
}

std::uint64_t totalPauseUs(const std::vector<TracedEvent>& events) {
    std::uint64_t total = 0;
    for (const TracedEvent& event : events) {
        // The prefix is six characters long with its space, so "pause 200000" leaves "200000" to
        // add.
        if (event.what.starts_with("pause ")) {
            total += std::stoull(event.what.substr(6));
        }
    }
    return total;
}

} // namespace aeridon::test
