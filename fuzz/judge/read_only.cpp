// The read-only commands, keys and doctor: not one write, ever, whatever the SMC answers; the key
// list walked once, "#KEY" and then every index from 0 up; each key asked about and read at most
// once. keys shows every key it listed, and its machine file holds exactly what the SMC answered;
// doctor's verdicts and status are the ones set-percent's rules give the machine.
#include "judge/read_only.h"

#include "sim/machine.h"
#include "support/bytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <sstream>

namespace aeridon::fuzz::judge {
namespace {

using nlohmann::json;

// The result with which a machine file's "refuse" answers.
constexpr std::uint8_t plainRefusal = 134;
// The key count is 4 bytes, big-endian; a value longer than one block is never taken.
constexpr std::uint32_t countBytes = 4;

// Splits on line feeds by std::getline, so a closing line feed adds no empty last line: "a\nb\n"
// and "a\nb" both give two lines, and an empty text gives none. The line counts checked below, and
// the use of the last line as doctor's verdict, rest on this.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How a machine file says that a request was turned down.
json turnDown(const Request& request) {
    // The failed call is told apart first, so the result number counts only for a call that went
    // through.
    if (request.callFailed) {
        return "fail";
    }
    // A result of 134 becomes the word "refuse"; another one, say 132, stays a number.
    return request.result == plainRefusal ? json("refuse") : json(request.result);
}

// "0", "0 and 1", "0, 1 and 2".
std::string fanList(const std::vector<int>& fans) {
    std::string text;
    for (std::size_t i = 0; i < fans.size(); ++i) {
        // The first test wins for a lone fan, which gets no separator although it is also the
        // last. With three fans, i = 1 gives ", " and i = 2 gives " and ".
        text += i == 0 ? "" : i + 1 == fans.size() ? " and " : ", ";
        text += std::to_string(fans[i]);
    }
    return text;
}

} // namespace

void ReadOnlyJudge::checkReadOnly(const std::vector<sim::TraceEvent>& trace) const {
    if (case_.machine.open != sim::OpenBehaviour::ok) {
        REQUIRE(status_ == statusFailed && err_ == "Cannot open AppleSMC\n" && out_.empty(),
                "an SMC that does not open");
        REQUIRE(std::none_of(trace.begin(), trace.end(),
                             [](const sim::TraceEvent& event) {
                                 return event.kind == sim::TraceEvent::Kind::structCall;
                             }),
                "no exchange without a connection");
        return;
    }
    std::map<std::string, Request> infos;
    std::map<std::string, Request> reads;
    std::vector<Request> indexes;
    for (const sim::TraceEvent& event : trace) {
        REQUIRE(event.kind != sim::TraceEvent::Kind::pause, "a read-only command never pauses");
        if (event.kind != sim::TraceEvent::Kind::structCall) {
            continue;
        }
        const Request request = parse(event);
        switch (request.command) {
        case commandKeyInfo:
            REQUIRE(infos.emplace(request.key, request).second,
                    "key information of " + request.key + " asked for twice");
            break;
        case commandRead:
            REQUIRE(infos.contains(request.key) && infos.at(request.key).accepted,
                    "a read of " + request.key + " without its key information");
            REQUIRE(reads.emplace(request.key, request).second, request.key + " read twice");
            break;
        case commandKeyAtIndex:
            REQUIRE(request.index == indexes.size(),
                    "the key at index " + std::to_string(indexes.size()) + " asked for next, not " +
                        std::to_string(request.index));
            REQUIRE(indexes.empty() || indexes.back().accepted,
                    "no index asked for after one that found no key");
            indexes.push_back(request);
            break;
        default:
            fail("a read-only command sends command " + std::to_string(request.command));
        }
    }
    // The walk: "#KEY" first, asked about and read, then the indexes up to its count.
    std::optional<std::uint32_t> count;
    const auto countInfo = infos.find(keyCountKey);
    const auto countRead = reads.find(keyCountKey);
    if (countRead != reads.end() && countRead->second.accepted &&
        countInfo->second.repliedSize >= countBytes &&
        countInfo->second.repliedSize <= valueBytes) {
        const std::array<std::uint8_t, valueBytes>& value = countRead->second.reply;
        count = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                std::uint32_t{value[2]} << 8 | std::uint32_t{value[3]};
    }
    REQUIRE(count || indexes.empty(), "no key listed without a key count");
    REQUIRE(indexes.size() <= count.value_or(0), "no index asked for at or past the count");
    std::vector<Request> named;
    for (const Request& index : indexes) {
        if (index.accepted) {
            named.push_back(index);
        }
    }
    const bool complete = count && named.size() == *count;
    REQUIRE(!count || complete || (!indexes.empty() && !indexes.back().accepted),
            "the listing goes on to the count or to the first index that finds no key");
    if (case_.readOnly == ReadOnlyCommand::doctor) {
        checkDoctor();
        return;
    }
    for (const Request& index : named) {
        REQUIRE(infos.contains(index.repliedKey),
                "keys asks about every key it lists: " + index.repliedKey);
    }
    checkKeys(named, infos, reads, complete);
    std::string message;
    if (!count) {
        message = "aeridon: the SMC reports no key count\n";
    } else if (!complete) {
        message =
            "aeridon: the SMC stopped listing keys at index " + std::to_string(named.size()) + "\n";
    }
    REQUIRE(err_ == message && status_ == (message.empty() ? statusDone : statusFailed),
            "keys ends with status 1 and its line when the listing does not reach the count");
}

void ReadOnlyJudge::checkKeys(const std::vector<Request>& listed,
                              const std::map<std::string, Request>& infos,
                              const std::map<std::string, Request>& reads, bool complete) const {
    if (case_.readOnly == ReadOnlyCommand::keys) {
        const std::vector<std::string> lines = linesOf(out_);
        REQUIRE(lines.size() == listed.size() + 1, "keys shows a heading and a line per key");
        for (std::size_t i = 0; i < listed.size(); ++i) {
            std::string index = std::to_string(i);
            index.insert(0, 5 - std::min<std::size_t>(index.size(), 5), ' ');
            REQUIRE(lines[i + 1].starts_with(index + "  " + listed[i].repliedKey),
                    "line " + std::to_string(i + 1) + " shows the key at index " +
                        std::to_string(i) + ": " + lines[i + 1]);
        }
        return;
    }
    std::string error;
    REQUIRE(sim::parseMachine(out_, error).has_value(),
            "keys --json writes a machine file: " + error + "\n" + out_);
    const json file = json::parse(out_);
    std::optional<std::string> model = case_.machine.model;
    if (model) {
        model = model->substr(0, model->find('\0'));
    }
    REQUIRE(model ? file.contains("model") && file["model"] == *model : !file.contains("model"),
            "the machine file holds the model as the Mac gave it");
    const std::string about = file["about"].get<std::string>();
    REQUIRE(about.starts_with("Read by aeridon keys --json (aeridon "),
            "the machine file says where it comes from: " + about);
    // A listing cut short adds its note after the text's first sentence; the model, in the middle
    // of that sentence, may hold any words.
    REQUIRE(complete == about.ends_with(": every key its SMC lists, with the type, size and value "
                                        "it reported."),
            "the machine file says whether the listing was cut short: " + about);
    REQUIRE(file["keys"].size() == listed.size(), "the machine file holds every listed key");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string& name = listed[i].repliedKey;
        const Request& info = infos.at(name);
        json want = {{"key", name}};
        if (!info.accepted) {
            want["info"] = turnDown(info);
        } else {
            want["type"] = info.repliedType;
            const auto read = reads.find(name);
            REQUIRE((read != reads.end()) == (info.repliedSize > 0),
                    "keys reads every key with a size, once: " + name);
            std::size_t held = 0;
            if (read != reads.end() && read->second.accepted && info.repliedSize <= valueBytes) {
                held = info.repliedSize;
                want["value"] =
                    test::hexBytes(std::span(read->second.reply).first(info.repliedSize));
            }
            if (info.repliedSize != held) {
                want["size"] = info.repliedSize;
            }
            if (read != reads.end() && !read->second.accepted) {
                want["read"] = turnDown(read->second);
            }
        }
        REQUIRE(file["keys"][i] == want, "the machine file holds what the SMC answered for " +
                                             name + ": " + want.dump() + ", not " +
                                             file["keys"][i].dump());
    }
}

void ReadOnlyJudge::checkDoctor() const {
    REQUIRE(err_.empty(), "doctor says everything on standard output");
    const std::vector<std::string> all = linesOf(out_);
    // The first line shows the model as the Mac gives it (up to its first NUL), which may hold
    // line breaks of its own; the root line follows it.
    const std::string model = case_.machine.model.value_or("unknown");
    const auto modelLines =
        std::count(model.begin(), model.begin() + std::min(model.find('\0'), model.size()), '\n');
    REQUIRE(all.size() >= static_cast<std::size_t>(modelLines) + 3, "doctor's report");
    const std::vector<std::string> lines(all.begin() + modelLines + 1, all.end());
    REQUIRE(lines[0] == (case_.ordinaryUser
                             ? "Root      no: set-percent, set-rpm, auto and follow need sudo"
                             : "Root      yes"),
            "doctor says whether it runs as root: " + lines[0]);
    const auto countValue = readable("FNum");
    std::string last;
    bool every = false;
    std::size_t can = 0;
    std::size_t cannot = 0;
    if (!countValue || countValue->empty()) {
        last = "The SMC reports no fan count: Aeridon cannot tell which fans there are.";
    } else if ((*countValue)[0] == 0) {
        last = "This Mac has no fans: there is nothing for Aeridon to control.";
    } else {
        // The system daemon holds the fans at the start when its unlock key reads 0 (or is not
        // there): mode keys then read its own value.
        const sim::SimKey* unlockKey =
            case_.machine.thermalManager ? key(case_.machine.thermalManager->unlockKey) : nullptr;
        const bool heldAtStart =
            case_.machine.thermalManager &&
            !(unlockKey != nullptr && unlockKey->size > 0 && unlockKey->value[0] != 0);
        std::vector<int> stuck;
        for (int fan = 0; fan < (*countValue)[0]; ++fan) {
            // set-percent's decision: a range, a mode that can be read back (a mode key, else the
            // force bits) and a target key of a coding a speed is written in; and a mode that the
            // system does not hold, unless the unlock can take it from the system.
            const std::optional<std::string> mode = firstKnown(fan, "md", "Md");
            const auto modeValue = mode ? readable(*mode) : std::nullopt;
            const bool modeReadable =
                mode ? modeValue.has_value() : known(forceBitsKey) && readable(forceBitsKey);
            const std::uint8_t shown = heldAtStart && modeValue
                                           ? case_.machine.thermalManager->systemMode
                                           : (modeValue ? (*modeValue)[0] : 0);
            const bool heldBySystem = modeValue && shown != automaticMode && shown != manualMode &&
                                      !(unlock_ && known("Ftst"));
            const std::optional<std::string> target = firstKnown(fan, "tg", "Tg");
            const bool controllable = plan(fan).valid && modeReadable && !heldBySystem && target &&
                                      oracle::isTargetCoding(key(*target)->type);
            if (!controllable) {
                stuck.push_back(fan);
            }
        }
        can = static_cast<std::size_t>((*countValue)[0]) - stuck.size();
        cannot = stuck.size();
        every = stuck.empty();
        last = every ? "Every fan can be controlled."
                     : (stuck.size() == 1 ? "Fan " : "Fans ") + fanList(stuck) +
                           " cannot be controlled.";
    }
    REQUIRE(lines.back() == last,
            "doctor's verdict on the Mac is " + last + ", not " + lines.back());
    REQUIRE(status_ == (every ? statusDone : statusFailed),
            "doctor succeeds exactly when every fan can be controlled");
    const auto counted = [&lines](const std::string& start) {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&start](const std::string& l) { return l.starts_with(start); }));
    };
    REQUIRE(counted("          can be controlled: ") == can &&
                counted("          cannot be controlled: ") == cannot,
            "doctor gives each fan its verdict");
}

} // namespace aeridon::fuzz::judge
