// The command line against a fixed machine, the simulated M3 MacBook Pro: the input is the
// argument list, its arguments separated by NUL bytes. Every outcome must be one that the
// command-dispatch rules allow, with the exact status and standard error, and set-percent and
// set-rpm must leave each fan's target at the speed the percentage or the speed asks for, and
// with --fan the other fan as it was. follow with good arguments runs until a stop signal that
// the simulated machine sends it, and must then have given every fan back; with bad ones it must
// say what is wrong without touching the SMC; with --timestamps every line of its run starts
// with the time, and with --json standard output holds its records, the take first and the end
// last. A --fan that names a fan the machine lacks ends a run after the fan count, with its line.
// keys and doctor must only read, and refuse any option but keys's --json before the SMC is
// opened. status reads once, or with --watch until a stop signal that the simulated machine
// sends it, and never writes; with --fan it shows the chosen fans alone, after the fan count,
// which ends it when it lacks one; its bad options are usage errors before the SMC is opened.
// Every command takes its own words and nothing else: any word it does not take, an option given
// twice or one without its value is a usage error with nothing touched, and --help or -h among
// its words shows its help, with nothing touched either.

#include "cli/dispatch.h"
#include "oracle.h"
#include "platform/standin/device.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support.h"
#include "support/bytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace aeridon::fuzz {
namespace {

const std::string generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
const std::string setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";
// The fixed machine has two fans, both confirmed at the first attempt after the hand-over.
const std::string fixedMachineFile = "sim/machines/m3.json";
// follow with all the options judged here takes 15; a few spare words beyond those are enough to
// show that every word is refused that a command does not take.
constexpr std::size_t maxArguments = 18;

const std::string followUsage =
    "Usage: aeridon follow <curve> | --target <degrees> [--sensor <key|cpu|gpu|hottest>] "
    "[--interval <seconds>] [--hysteresis <degrees>] "
    "[--auto-below <degrees>] [--fan <list>] "
    "[--timestamps] [--json]\n";
const std::string statusUsage =
    "Usage: aeridon status [--json] [--watch [<seconds>]] [--fan <list>]\n";
const std::string keysUsage = "Usage: aeridon keys [--json]\n";
const std::string doctorUsage = "Usage: aeridon doctor\n";
const std::string followStoppedLine = "aeridon: follow stopped, fans returned to automatic control";
const std::string setPercentFanUsage = "Usage: aeridon set-percent <0-100> [--fan <list>]\n";
const std::string setRpmUsage = "Usage: aeridon set-rpm <rpm> [--fan <list>]\n";
const std::string autoUsage = "Usage: aeridon auto [--fan <list>]\n";
constexpr int fixedFans = 2;
// follow never ends by itself on the fixed machine: a stop signal ends it, well after both fans
// were taken (the hand-over takes 3.5 s) and a few intervals in. Only a pause lets it arrive,
// and only follow and set-percent pause; set-percent is over long before.
constexpr std::uint64_t followStopUs = 20'000'000;
// status --watch never ends by itself either: the same stop signal ends it.
constexpr std::uint64_t watchStopUs = followStopUs;
// The shown numbers are rounded to a tenth.
constexpr double shownTenth = 0.05 + 1e-9;

const sim::Machine& fixedMachine() {
    static const sim::Machine machine = [] {
        std::string error;
        auto parsed = sim::parseMachine(readSourceFile(fixedMachineFile), error);
        if (!parsed) {
            violation(fixedMachineFile + ": " + error);
        }
        return *parsed;
    }();
    return machine;
}

std::vector<std::string> splitArguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    if (size == 0) {
        return args;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (args.size() < maxArguments) {
        const std::size_t end = text.find('\0', start);
        args.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return args;
}

std::size_t structCalls(const sim::Simulator& simulator) {
    return static_cast<std::size_t>(
        std::count_if(simulator.trace().begin(), simulator.trace().end(), [](const auto& event) {
            return event.kind == sim::TraceEvent::Kind::structCall;
        }));
}

std::vector<std::uint8_t> valueOf(const sim::Machine& machine, const std::string& key) {
    const sim::SimKey* found = machine.findKey(key);
    if (found == nullptr) {
        violation("the fixed machine has no key " + key);
    }
    return {found->value.begin(), found->value.begin() + std::min<std::size_t>(found->size, 32)};
}

std::string describe(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += " [" + arg + "]";
    }
    return text;
}

// Judges a condition; the message is built only when it fails.
#define REQUIRE(holds, args, what)                                                                 \
    do {                                                                                           \
        if (!(holds)) {                                                                            \
            violation("arguments" + describe(args) + ": " + (what));                               \
        }                                                                                          \
    } while (false)

// What a command of the fans asks of each: a share of its range, or a speed.
struct Asked {
    bool rpm = false;
    double value = 0;
};

// The fans a command is about: the chosen ones, or every fan of the fixed machine.
std::vector<int> fansOf(const std::optional<std::vector<int>>& chosen) {
    return chosen ? *chosen : std::vector<int>{0, 1};
}

// Each chosen fan's target, as the machine now holds it, must be what `asked` asks of the fan's
// range as the machine file gives it; every other fan keeps what the file gives it.
void expectTargets(const sim::Machine& after, Asked asked,
                   const std::optional<std::vector<int>>& chosen,
                   const std::vector<std::string>& args) {
    const sim::Machine& before = fixedMachine();
    for (int index = 0; index < fixedFans; ++index) {
        const std::string f = "F" + std::to_string(index);
        if (chosen && !std::binary_search(chosen->begin(), chosen->end(), index)) {
            for (const char* suffix : {"Md", "Tg"}) {
                REQUIRE(valueOf(after, f + suffix) == valueOf(before, f + suffix), args,
                        f + suffix + " of a fan not chosen is left as it was");
            }
            continue;
        }
        // Each end of the range in its own key's type.
        const auto minimum =
            oracle::decodeMinimumSpeed(valueOf(before, f + "Mn"), before.findKey(f + "Mn")->type);
        const auto maximum =
            oracle::decodeSpeed(valueOf(before, f + "Mx"), before.findKey(f + "Mx")->type);
        REQUIRE(minimum && maximum, args, "the fixed machine's range of " + f + " decodes");
        const std::int64_t want =
            asked.rpm ? oracle::rpmTarget(*minimum, *maximum, asked.value)
                      : oracle::target(*minimum, *maximum, oracle::fraction(asked.value));
        const auto got = oracle::decodeSpeed(valueOf(after, f + "Tg"), "flt ");
        REQUIRE(got && *got == want, args,
                f + "Tg holds " + (got ? std::to_string(*got) : "nothing") + ", not " +
                    std::to_string(want));
        // A whole number, not merely one that rounds to the target.
        REQUIRE(valueOf(after, f + "Tg") == test::floatBytes(static_cast<float>(want)), args,
                f + "Tg holds the float of its target");
    }
    REQUIRE(valueOf(after, "Ftst") == std::vector<std::uint8_t>{1}, args, "Ftst stays unlocked");
}

// The lines that taking the fans prints on the fixed machine: each fan confirmed at its first
// attempt after the hand-over, and for a speed outside its range the line that says so.
std::string takenLines(Asked asked, const std::optional<std::vector<int>>& chosen) {
    const sim::Machine& machine = fixedMachine();
    std::string lines;
    for (const int index : fansOf(chosen)) {
        const std::string f = "F" + std::to_string(index);
        lines += "SMC: manual " + f + "Md ok (attempt 1)\n";
        if (!asked.rpm) {
            continue;
        }
        const auto minimum =
            oracle::decodeMinimumSpeed(valueOf(machine, f + "Mn"), machine.findKey(f + "Mn")->type)
                .value_or(0);
        const auto maximum =
            oracle::decodeSpeed(valueOf(machine, f + "Mx"), machine.findKey(f + "Mx")->type)
                .value_or(0);
        const std::int64_t target = oracle::rpmTarget(minimum, maximum, asked.value);
        if (static_cast<double>(target) != std::trunc(asked.value)) {
            lines += "aeridon: fan " + std::to_string(index) + " runs from " +
                     std::to_string(minimum) + " to " + std::to_string(maximum) + " RPM: set to " +
                     std::to_string(target) + "\n";
        }
    }
    return lines;
}

// The words after a command's operand, where only --fan and its list may stand: absent without
// it; its list, or with `problem` set, what is wrong.
struct FanWords {
    std::optional<std::vector<int>> list;
    std::optional<std::string> problem;
};
FanWords fanWordsIn(std::span<const std::string> words) {
    static constexpr oracle::OptionRule rules[] = {{"--fan", oracle::Takes::value}};
    FanWords found;
    std::string broken;
    const std::vector<oracle::GivenOption> given = oracle::givenOptions(words, rules, broken);
    if (!given.empty()) {
        found.list = oracle::fanList(*given[0].value);
        if (!found.list) {
            found.problem = oracle::fanListProblem(*given[0].value);
            return found;
        }
    }
    if (!broken.empty()) {
        found.problem = broken;
    }
    return found;
}

// The line of a chosen fan that the fixed machine lacks, if any.
std::optional<std::string> missingFanLine(const std::optional<std::vector<int>>& chosen) {
    if (chosen && chosen->back() >= fixedFans) {
        const auto missing =
            std::find_if(chosen->begin(), chosen->end(), [](int fan) { return fan >= fixedFans; });
        return "aeridon: no fan " + std::to_string(*missing) + ": this Mac has " +
               std::to_string(fixedFans) + " fans\n";
    }
    return std::nullopt;
}

// The lines of a text, without their newlines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// Whether the fixed machine, as its file gives it, has a sensor of follow's choice that reads a
// temperature: a temperature key that reads one a running Mac gives, named, or listed (beginning
// with "T") in the group asked for.
bool hasSensor(const std::string& choice) {
    const auto reads = [](const sim::SimKey& key) {
        return key.info == sim::Answer::ok && key.read == sim::Answer::ok &&
               oracle::isTemperatureKey(key.name, key.type) && key.size <= 32 &&
               oracle::decodeReading(std::span(key.value).first(key.size), key.type);
    };
    const bool group = choice == "cpu" || choice == "gpu" || choice == "hottest";
    if (!group) {
        const sim::SimKey* key = fixedMachine().findKey(choice);
        return key != nullptr && reads(*key);
    }
    for (const sim::SimKey& key : fixedMachine().keys) {
        const oracle::SensorGroup kind = oracle::sensorGroup(key.name);
        const bool chosen = choice == "hottest" ||
                            (choice == "cpu" && kind == oracle::SensorGroup::cpu) ||
                            (choice == "gpu" && kind == oracle::SensorGroup::gpu);
        if (key.name[0] == 'T' && chosen && reads(key)) {
            return true;
        }
    }
    return false;
}

// A line "follow: <key> <degrees> °C, fans at <percent> %": the key, and the two numbers.
struct Announcement {
    std::string key;
    double celsius = 0;
    double percent = 0;
};
std::optional<Announcement> announcement(const std::string& line) {
    constexpr std::string_view prefix = "follow: ";
    constexpr std::string_view middle = " °C, fans at ";
    constexpr std::string_view suffix = " %";
    const std::size_t split = line.find(middle);
    if (!line.starts_with(prefix) || !line.ends_with(suffix) || split == std::string::npos ||
        line.size() < prefix.size() + 6 || line[prefix.size() + 4] != ' ' ||
        split < prefix.size() + 5) {
        return std::nullopt;
    }
    const auto number = [](const std::string& text) -> std::optional<double> {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        const bool plain =
            !text.empty() && text.find_first_not_of("-.0123456789") == std::string::npos;
        return plain && end == text.c_str() + text.size() ? std::optional<double>(value)
                                                          : std::nullopt;
    };
    const std::size_t from = prefix.size() + 5;
    const auto celsius = number(line.substr(from, split - from));
    const std::size_t percentFrom = split + middle.size();
    const auto percent =
        number(line.substr(percentFrom, line.size() - suffix.size() - percentFrom));
    if (!celsius || !percent) {
        return std::nullopt;
    }
    return Announcement{line.substr(prefix.size(), 4), *celsius, *percent};
}

void expectReleased(const sim::Machine& after, const std::vector<std::string>& args) {
    for (const char* key : {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}) {
        const auto value = valueOf(after, key);
        REQUIRE(std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; }),
                args, std::string(key) + " is cleared by auto");
    }
}

// The simulator's wall clock starts at 2026-01-01T00:00:00Z unless it is given another, and
// follow's runs here end within a minute: the stamp of each line is that minute's, in RFC 3339
// with milliseconds and the offset of UTC, then a space.
constexpr std::string_view stampMinute = "2026-01-01T00:00:";
constexpr std::size_t stampLength = 30; // "2026-01-01T00:00:05.250+00:00 "

bool isStamp(std::string_view text) {
    const auto digits = [&](std::size_t from, std::size_t count) {
        return std::all_of(text.begin() + from, text.begin() + from + count,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    return text.size() == stampLength && text.starts_with(stampMinute) && digits(17, 2) &&
           text[19] == '.' && digits(20, 3) && text.substr(23) == "+00:00 ";
}

// `err` without the stamp each of its lines must start with.
std::string unstamped(const std::string& err, const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& line : linesOf(err)) {
        REQUIRE(isStamp(std::string_view(line).substr(0, stampLength)), args,
                "with --timestamps every line starts with the time: " + line);
        text += line.substr(stampLength) + "\n";
    }
    return text;
}

// follow --json's standard output: one JSON object per line, each with its time. Without a
// sensor, the end alone; otherwise the take, then a record of each reading (on the curve, with a
// level and the chosen fans, each with its target and actual speed) and last the end, with the
// run's status.
void judgeRecords(const oracle::FollowArguments& settings, int status, const std::string& out,
                  const std::vector<std::string>& args) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : linesOf(out)) {
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        REQUIRE(record.is_object() && record["time"].is_string() &&
                    isStamp(record["time"].get<std::string>() + " "),
                args, "a record is a JSON object with its time: " + line);
        records.push_back(std::move(record));
    }
    const std::string said = "; standard output was [" + out + "]";
    REQUIRE(!records.empty(), args, "follow --json writes its end at least" + said);
    const nlohmann::json& end = records.back();
    if (!hasSensor(settings.sensor)) {
        REQUIRE(records.size() == 1 && end["event"] == "no_sensor" && end["status"] == 1 &&
                    !end.contains("fans_returned"),
                args, "without a sensor, the end alone" + said);
        return;
    }
    REQUIRE(records.size() >= 3 && records.front()["event"] == "taken", args,
            "the take comes first" + said);
    const bool stopped = end["event"] == "stopped";
    REQUIRE((stopped || end["event"] == "lost_sensor") && end["status"] == status &&
                end["fans_returned"] == true,
            args, "the end comes last, with the status" + said);
    const std::optional<std::vector<int>> chosen = oracle::chosenFans(settings.fans);
    const std::vector<int> fans = chosen ? *chosen : std::vector<int>{0, 1};
    for (std::size_t i = 1; i + 1 < records.size(); ++i) {
        const nlohmann::json& record = records[i];
        REQUIRE(!record.contains("event"), args, "no other event on the fixed machine" + said);
        REQUIRE(record["state"] == "curve" && record["level"].is_number() &&
                    record["fans"].is_array() && record["fans"].size() == fans.size(),
                args, "a reading's record holds the level and each fan: " + record.dump());
        for (std::size_t f = 0; f < fans.size(); ++f) {
            const nlohmann::json& fan = record["fans"][f];
            REQUIRE(fan["index"] == fans[f] && fan["target_rpm"].is_number_integer() &&
                        fan["actual_rpm"].is_number_integer(),
                    args, "each chosen fan, in order, with its speeds: " + record.dump());
        }
    }
}

// follow with good arguments on the fixed machine. Without a sensor of its choice it fails at
// once and writes nothing. Otherwise it takes both fans as set-percent does, announces its
// first level, the curve's percentage at the temperature it shows (and perhaps later ones), and
// ends by the stop signal with status 0, or with status 1 when its sensor is lost, which only a
// fan key read as a temperature can be there; either way with every fan given back.
void judgeFollow(const sim::Simulator& simulator, const oracle::FollowArguments& settings,
                 int status, const std::string& err, const std::vector<std::string>& args) {
    const std::string said = "; standard error was [" + err + "]";
    const std::optional<std::vector<int>> chosen = oracle::chosenFans(settings.fans);
    if (!hasSensor(settings.sensor)) {
        std::string want = "aeridon: no ";
        want += settings.sensor;
        want += " temperature sensor\n";
        REQUIRE(status == 1 && err == want, args, "follow without a sensor fails" + said);
        for (const sim::TraceEvent& event : simulator.trace()) {
            REQUIRE(event.kind != sim::TraceEvent::Kind::structCall || event.request.size() < 43 ||
                        event.request[42] != 6,
                    args, "follow without a sensor writes nothing");
        }
        return;
    }
    std::vector<std::string> lines = linesOf(err);
    const bool group =
        settings.sensor == "cpu" || settings.sensor == "gpu" || settings.sensor == "hottest";
    // A group first says which sensors it stands for on this Mac.
    if (group) {
        REQUIRE(!lines.empty() && lines.front().starts_with("follow: " + settings.sensor + ": ") &&
                    lines.front().find(" sensor") != std::string::npos &&
                    lines.front().find(", hottest now T") != std::string::npos,
                args, "follow says which sensors " + settings.sensor + " stands for" + said);
        lines.erase(lines.begin());
    }
    const std::vector<std::string> confirmed = linesOf(takenLines({}, chosen));
    REQUIRE(lines.size() >= confirmed.size() + 2 &&
                std::equal(confirmed.begin(), confirmed.end(), lines.begin()),
            args, "follow takes its fans as set-percent does, then announces its level" + said);
    std::string lost = "aeridon: lost the temperature sensor ";
    lost += settings.sensor;
    lost += ", fans returned to automatic control";
    const bool fanKey = settings.sensor[0] == 'F' && settings.sensor.size() == 4;
    const bool stopped = status == 0 && lines.back() == followStoppedLine;
    const bool lostSensor = fanKey && status == 1 && lines.back() == lost;
    REQUIRE(stopped || lostSensor, args,
            "follow ends by its stop signal with status 0 (status " + std::to_string(status) + ")" +
                said);
    for (std::size_t i = confirmed.size(); i + 1 < lines.size(); ++i) {
        // A fan key read as the sensor reads the speed written into it: above 150 °C, which
        // counts as 150 °C and is said so once.
        const std::string overheated = "follow: " + settings.sensor + " reads ";
        if (fanKey && i > confirmed.size() && lines[i].starts_with(overheated) &&
            lines[i].ends_with(" °C, counted as 150 °C")) {
            continue;
        }
        const auto shown = announcement(lines[i]);
        REQUIRE(shown.has_value(), args, "follow prints only its levels: " + lines[i]);
        REQUIRE(group || shown->key == settings.sensor, args,
                "follow's level names its sensor: " + lines[i]);
        if (i == confirmed.size()) {
            // The level the law starts at, for the temperature as shown, to a tenth either way.
            const auto start = [&](double celsius) {
                if (settings.target) {
                    return oracle::TargetLaw{*settings.target, settings.intervalSeconds}
                        .levelAtTake(celsius);
                }
                return oracle::curvePercent(settings.curve, celsius);
            };
            const double low = start(shown->celsius - shownTenth);
            const double high = start(shown->celsius + shownTenth);
            REQUIRE(shown->percent >= low - shownTenth && shown->percent <= high + shownTenth, args,
                    "the first level is the law's at the temperature: " + lines[i]);
        }
    }
    expectReleased(*simulator.machine(), args);
}

// follow --auto-below with a sensor of its choice: whether the fans follow the curve or belong to
// the system depends on readings that the fixed machine's heat decides, which the hostile target
// judges in depth; here, that the run ends as any run of follow on the fixed machine ends, by its
// stop signal with every fan given back (or, with a fan key as its sensor, by losing it), and that
// its records, if asked for, are JSON Lines that end with that end.
void judgeAutoBelow(const oracle::FollowArguments& settings, int status, const std::string& err,
                    const std::string& out, const std::vector<std::string>& args) {
    const std::vector<std::string> lines = linesOf(err);
    std::string lost = "aeridon: lost the temperature sensor ";
    lost += settings.sensor;
    lost += ", fans returned to automatic control";
    const bool fanKey = settings.sensor[0] == 'F' && settings.sensor.size() == 4;
    REQUIRE(!lines.empty() && ((status == 0 && lines.back() == followStoppedLine) ||
                               (fanKey && status == 1 && lines.back() == lost)),
            args, "follow --auto-below ends by its stop signal; standard error was [" + err + "]");
    if (!settings.json) {
        REQUIRE(out.empty(), args, "follow without --json writes nothing to standard output");
        return;
    }
    const std::vector<std::string> records = linesOf(out);
    for (const std::string& line : records) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        REQUIRE(record.is_object() && record["time"].is_string(), args,
                "a record is a JSON object with its time: " + line);
    }
    REQUIRE(!records.empty() && nlohmann::json::parse(records.back())["status"] == status, args,
            "the end comes last, with the status");
}

// status: its options, else a usage error before the SMC is opened. One reading, or with --watch
// a reading at once and then one every interval until the stop signal, each shown (a JSON
// document with its time on a line of its own, or the text headed by its time); never a write,
// and status 0.
void judgeStatus(const sim::Simulator& simulator, const std::vector<std::string>& args, int status,
                 const std::string& err, const std::string& out) {
    std::string problem;
    const std::optional<oracle::StatusArguments> options =
        oracle::parseStatusArguments(std::span<const std::string>(args).subspan(1), problem);
    const std::string said = "; standard error was [" + err + "]";
    if (!options) {
        const std::string want = "aeridon: status: " + problem + "\n" + statusUsage;
        REQUIRE(status == 2 && err == want && out.empty(), args, "status's usage" + said);
        REQUIRE(!touched(simulator), args, "the SMC is not touched for status's usage");
        return;
    }
    // With --fan, the fan count first: a chosen fan it lacks ends the run there.
    const std::optional<std::vector<int>> chosen = oracle::chosenFans(options->fans);
    if (const std::optional<std::string> line = missingFanLine(chosen)) {
        REQUIRE(status == 1 && err == *line && out.empty(), args, "a fan the Mac lacks" + said);
        REQUIRE(structCalls(simulator) == 2, args, "only the fan count is asked for");
        return;
    }
    REQUIRE(status == 0 && err.empty() && !out.empty(), args, "status shows the machine" + said);
    for (const sim::TraceEvent& event : simulator.trace()) {
        REQUIRE(event.kind != sim::TraceEvent::Kind::structCall || event.request.size() < 43 ||
                    event.request[42] != 6,
                args, "status sends no write");
    }
    // A JSON document shows the chosen fans, or every fan, in index order.
    const auto showsItsFans = [&](const nlohmann::json& document) {
        std::vector<int> indices;
        for (const nlohmann::json& fan : document["fans"]) {
            indices.push_back(fan["index"].is_number_integer() ? fan["index"].get<int>() : -1);
        }
        REQUIRE(indices == fansOf(chosen), args,
                "status shows the chosen fans alone: " + document["fans"].dump());
    };
    if (!options->watchSeconds) {
        if (options->json) {
            const nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
            REQUIRE(!document.is_discarded(), args,
                    "status --json prints one JSON document: " + out);
            showsItsFans(document);
        }
        return;
    }
    // A reading at 0 and at each interval before the stop.
    const auto intervalUs = static_cast<std::uint64_t>(std::llround(*options->watchSeconds * 1e6));
    const std::uint64_t readings = (watchStopUs + intervalUs - 1) / intervalUs;
    const std::vector<std::string> lines = linesOf(out);
    std::vector<std::string> times;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (options->json) {
            const nlohmann::json document = nlohmann::json::parse(lines[i], nullptr, false);
            REQUIRE(document.is_object() && document.contains("time") &&
                        document["time"].is_string() && document.contains("fans"),
                    args,
                    "status --watch --json prints a document with its time a line: " + lines[i]);
            showsItsFans(document);
            times.push_back(document["time"]);
        } else if (lines[i].starts_with("20")) {
            REQUIRE(i == 0 || lines[i - 1].empty(), args,
                    "a view follows the last after a blank line");
            times.push_back(lines[i]);
        }
    }
    REQUIRE(times.size() == readings, args,
            "status --watch reads at once and every interval until the stop: " +
                std::to_string(times.size()) + " readings");
    REQUIRE(std::is_sorted(times.begin(), times.end()) &&
                std::adjacent_find(times.begin(), times.end()) == times.end(),
            args, "the readings' times rise");
}

// keys and doctor: keys takes --json once, doctor nothing, and anything else is a usage error
// before the SMC is opened. Otherwise they only read: keys shows every key of the fixed machine
// and the SMC's own "#KEY", as a table or as a machine file; doctor finds every fan of it can be
// controlled.
void judgeReadOnly(const sim::Simulator& simulator, const std::vector<std::string>& args,
                   int status, const std::string& err, const std::string& out) {
    const std::string& command = args[0];
    const bool keys = command == "keys";
    static constexpr oracle::OptionRule keysRules[] = {{"--json", oracle::Takes::nothing}};
    std::string problem;
    const bool asJson = !oracle::givenOptions(std::span(args).subspan(1),
                                              keys ? std::span<const oracle::OptionRule>(keysRules)
                                                   : std::span<const oracle::OptionRule>(),
                                              problem)
                             .empty();
    const std::string said = "; standard error was [" + err + "]";
    if (!problem.empty()) {
        const std::string want =
            "aeridon: " + command + ": " + problem + "\n" + (keys ? keysUsage : doctorUsage);
        REQUIRE(status == 2 && err == want && out.empty(), args, command + "'s usage" + said);
        REQUIRE(!touched(simulator), args, "the SMC is not touched for " + command + "'s usage");
        return;
    }
    for (const sim::TraceEvent& event : simulator.trace()) {
        REQUIRE(event.kind != sim::TraceEvent::Kind::structCall || event.request.size() < 43 ||
                    event.request[42] != 6,
                args, command + " sends no write");
    }
    REQUIRE(status == 0 && err.empty(), args, command + " succeeds" + said);
    const std::size_t listed = fixedMachine().keys.size() + 1;
    if (!keys) {
        REQUIRE(out.ends_with("\nEvery fan can be controlled.\n"), args,
                "doctor finds every fan can be controlled: " + out);
    } else if (asJson) {
        std::string error;
        REQUIRE(sim::parseMachine(out, error).has_value(), args,
                "keys --json writes a machine file: " + error);
        REQUIRE(nlohmann::json::parse(out)["keys"].size() == listed, args,
                "keys --json holds every listed key");
    } else {
        REQUIRE(linesOf(out).size() == listed + 1, args, "keys shows a heading and every key");
    }
}

} // namespace
} // namespace aeridon::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    aeridon::fuzz::keepReportsVisible();
    aeridon::fuzz::fixedMachine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aeridon;
    using namespace aeridon::fuzz;

    const std::vector<std::string> args = splitArguments(data, size);
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    sim::Options options;
    if (!args.empty() && args[0] == "follow") {
        options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = followStopUs};
    }
    if (!args.empty() && args[0] == "status" &&
        std::find(args.begin(), args.end(), "--watch") != args.end()) {
        options.signal = sim::ScheduledSignal{.number = SIGTERM, .atUs = watchStopUs};
    }
    sim::Simulator simulator(fixedMachine(), options);
    const platform::AttachedDevice attached(simulator);
    int status = -1;
    {
        const QuietStandardError quiet;
        SMC smc;
        status = runCommandLine(argv, smc);
    }
    const std::string err = printed(simulator, sim::OutputStream::standardError);
    const std::string out = printed(simulator, sim::OutputStream::standardOutput);
    const auto said = [&err](const std::string& want) {
        return err == want ? std::string("") : "; standard error was [" + err + "]";
    };

    const std::string& word = args.empty() ? std::string() : args[0];
    if (word == "--help" || word == "-h" || word == "--version") {
        const std::string first = word == "--version" ? "aeridon " : "Usage: aeridon <command>\n";
        REQUIRE(status == 0 && err.empty() && out.starts_with(first), args,
                word + " answers on standard output" + said(""));
        REQUIRE(!touched(simulator), args, "the SMC is not touched for " + word);
        return 0;
    }
    const bool known = word == "set-percent" || word == "set-rpm" || word == "auto" ||
                       word == "status" || word == "follow" || word == "keys" || word == "doctor";
    if (known && oracle::asksForHelp(std::span(args).subspan(1))) {
        REQUIRE(status == 0 && err.empty() && out.starts_with("Usage: aeridon " + word) &&
                    (out[15 + word.size()] == ' ' || out[15 + word.size()] == '\n'),
                args, word + "'s help on standard output" + said(""));
        REQUIRE(!touched(simulator), args, "the SMC is not touched for " + word + "'s help");
        return 0;
    }
    if (word == "status") {
        judgeStatus(simulator, args, status, err, out);
        return 0;
    }

    if (word == "keys" || word == "doctor") {
        judgeReadOnly(simulator, args, status, err, out);
        return 0;
    }

    // follow --json writes its records there; it is judged with the rest of follow.
    REQUIRE(out.empty() || word == "follow", args, "nothing goes to standard output");
    if (args.empty()) {
        REQUIRE(status == 2 && err == generalUsage, args, "general usage" + said(generalUsage));
        REQUIRE(!touched(simulator), args, "the SMC is not touched without a command");
        return 0;
    }
    // The command word is the text up to its NUL, as the tool sees it.
    const std::string& command = args[0];
    // A usage error of the new arguments, found before the SMC is opened.
    const auto usageError = [&](const std::string& problem, const std::string& usage) {
        const std::string want = "aeridon: " + command + ": " + problem + "\n" + usage;
        REQUIRE(status == 2 && err == want, args, command + "'s usage" + said(want));
        REQUIRE(!touched(simulator), args, "the SMC is not touched for bad arguments");
        return 0;
    };
    // A run that a fan the machine lacks ends after the fan count.
    const auto missingFan = [&](const std::string& line) {
        REQUIRE(status == 1 && err == line, args, "a fan the Mac lacks" + said(line));
        REQUIRE(structCalls(simulator) == 2, args, "only the fan count is asked for");
        return 0;
    };
    const auto setFans = [&](Asked asked, const std::optional<std::vector<int>>& list) {
        const std::optional<std::vector<int>> chosen =
            list ? oracle::chosenFans(*list) : std::nullopt;
        if (const std::optional<std::string> line = missingFanLine(chosen)) {
            return missingFan(*line);
        }
        const std::string want = takenLines(asked, chosen);
        REQUIRE(status == 0 && err == want, args,
                command + " succeeds, status " + std::to_string(status) + said(want));
        expectTargets(*simulator.machine(), asked, chosen, args);
        return 0;
    };
    if (command == "set-percent") {
        // No number begins with "--": such a word is an option, and the percentage is left out.
        const bool percentGiven = args.size() >= 2 && !args[1].starts_with("--");
        const FanWords fans = fanWordsIn(std::span(args).subspan(percentGiven ? 2 : 1));
        if (fans.problem) {
            return usageError(*fans.problem, setPercentFanUsage);
        }
        if (!percentGiven || !oracle::acceptsPercent(args[1].c_str())) {
            REQUIRE(status == 2 && err == setPercentUsage, args,
                    "set-percent usage" + said(setPercentUsage));
            REQUIRE(structCalls(simulator) == 0, args, "no SMC key is touched on a usage error");
            return 0;
        }
        return setFans({false, std::strtod(args[1].c_str(), nullptr)}, fans.list);
    }
    if (command == "set-rpm") {
        if (args.size() < 2) {
            return usageError("no speed given", setRpmUsage);
        }
        const std::optional<double> rpm = oracle::rpmSpeed(args[1]);
        if (!rpm) {
            return usageError("the speed is written in RPM as digits with at most one decimal "
                              "point, such as 3000, not \"" +
                                  args[1] + "\"",
                              setRpmUsage);
        }
        // The speed, then nothing but --fan and its list, once.
        const FanWords fans = fanWordsIn(std::span(args).subspan(2));
        if (fans.problem) {
            return usageError(*fans.problem, setRpmUsage);
        }
        const std::optional<std::vector<int>>& list = fans.list;
        return setFans({true, *rpm}, list);
    }
    if (command == "follow") {
        std::string problem;
        const auto settings = oracle::parseFollowArguments(std::span(args).subspan(1), problem);
        if (!settings) {
            std::string want = "aeridon: follow: ";
            want += problem;
            want += "\n";
            want += followUsage;
            REQUIRE(status == 2 && err == want, args, "follow's usage" + said(want));
            REQUIRE(!touched(simulator), args, "the SMC is not touched for bad follow arguments");
            return 0;
        }
        // The lines of a run that was given good arguments, stamped or not: judged without their
        // stamps.
        const std::string lines = settings->timestamps ? unstamped(err, args) : err;
        if (const std::optional<std::string> line =
                missingFanLine(oracle::chosenFans(settings->fans))) {
            REQUIRE(out.empty(), args, "a run without its fans writes no record");
            REQUIRE(status == 1 && lines == *line, args, "a fan the Mac lacks" + said(*line));
            REQUIRE(structCalls(simulator) == 2, args, "only the fan count is asked for");
            return 0;
        }
        if (settings->autoBelow && hasSensor(settings->sensor)) {
            judgeAutoBelow(*settings, status, lines, out, args);
            return 0;
        }
        judgeFollow(simulator, *settings, status, lines, args);
        if (settings->json) {
            judgeRecords(*settings, status, out, args);
        } else {
            REQUIRE(out.empty(), args, "follow without --json writes nothing to standard output");
        }
        return 0;
    }
    if (command == "auto") {
        const FanWords fans = fanWordsIn(std::span(args).subspan(1));
        if (fans.problem) {
            return usageError(*fans.problem, autoUsage);
        }
        if (const std::optional<std::string> line =
                missingFanLine(fans.list ? oracle::chosenFans(*fans.list) : std::nullopt)) {
            return missingFan(*line);
        }
        REQUIRE(status == 0 && err.empty(), args, "auto succeeds in silence" + said(""));
        expectReleased(*simulator.machine(), args);
        return 0;
    }
    if (command == "service") {
        // The fuzzed Mac has no files of its own and no launchd: whatever service is asked, it
        // ends in a usage error, a refusal or a report, and never writes to the SMC.
        for (const sim::TraceEvent& event : simulator.trace()) {
            REQUIRE(event.kind != sim::TraceEvent::Kind::structCall || event.request.size() < 43 ||
                        event.request[42] != 6,
                    args, "service sends no write");
        }
        REQUIRE(status == 0 || status == 1 || status == 2, args, "service ends with 0, 1 or 2");
        return 0;
    }
    const std::string unknown = "Unknown command: " + command + "\n";
    REQUIRE(status == 2 && err == unknown, args, "unknown command" + said(unknown));
    REQUIRE(structCalls(simulator) == 0, args, "no SMC key is touched for an unknown command");
    return 0;
}
