/*
 * Turns the AERIDON_SIM_ variables of the process environment into one Environment value: the
 * options, the machine parsed from its file, the problems met and a hint for when no machine was
 * named. readEnvironment takes the variables one after another and hands the structured ones to
 * small parsers, which accept a text whole or answer with nothing. A refused value adds a line to
 * the problems and leaves its option unset or at its default, so that one bad value does not hide
 * the next. Times come in as milliseconds and leave as microseconds.
 */
#include "sim/environment.h"

#include "sim/file_io.h"
#include "sim/json_text.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <utility>

namespace aeridon::sim {
namespace {

// An unset variable and one set to nothing both come back as empty text, so the callers treat them
// alike.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The decimal number that is all of `text`, if it is at most `max`: no sign, no spaces.
std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t max) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char c : text) {
        // Tests before multiplying, so that the number can neither pass max nor overflow. With max
        // 12, "12" passes its last digit because 1 is not above (12 - 2) / 10 = 1, while "13"
        // fails because 1 is above (12 - 3) / 10 = 0. max must be at least 9, as it is for the
        // callers here, or the unsigned subtraction could wrap.
        if (c < '0' || c > '9' || number > (max - static_cast<std::uint64_t>(c - '0')) / 10) {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The signals a run may be sent to stop it, by the names AERIDON_SIM_SIGNAL gives them.
constexpr std::pair<std::string_view, int> stopSignals[] = {
    {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

// The milliseconds after "@" in "<what>@<milliseconds>", in microseconds; `what` is set to the
// text before it.
std::optional<std::uint64_t> timeAfterAt(std::string_view item, std::string_view& what) {
    const std::size_t at = item.find('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    what = item.substr(0, at);
    // The bound keeps the multiplication by 1000 below from overflowing. A second "@" lands in
    // this part and is refused as a non-digit.
    const auto milliseconds = wholeNumber(item.substr(at + 1), UINT64_MAX / 1000);
    return milliseconds ? std::optional<std::uint64_t>(*milliseconds * 1000) : std::nullopt;
}

// "<NAME>@<milliseconds>", such as "INT@1500".
std::optional<ScheduledSignal> parseSignal(std::string_view text) {
    std::string_view name;
    const auto atUs = timeAfterAt(text, name);
    for (const auto& [known, number] : stopSignals) {
        // name is filled only when an "@" was found, and the time must be valid too. The match is
        // exact, so "int@1500" is refused.
        if (atUs && name == known) {
            return ScheduledSignal{.number = number, .atUs = *atUs};
        }
    }
    return std::nullopt;
}

// Each of the comma-separated items of `text`, handed to `parseItem` in order. False when an
// item is empty or `parseItem` refuses it.
template <typename ParseItem>
bool eachItem(std::string_view text, ParseItem parseItem) {
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // A comma at the end leaves an empty last item, so "30@0," is refused. Items before a bad
        // one have been handed over by then, which is why the callers drop their half-filled lists
        // when this returns false.
        if (item.empty() || !parseItem(item)) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(comma + 1);
    }
}

// Watts as AERIDON_SIM_LOAD gives them: digits, and optionally a point and more digits.
std::optional<double> watts(std::string_view text) {
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t point = text.find('.');
    double number = 0;
    // The digits are checked first because from_chars alone would also take "-5", "1e3" or "inf",
    // and would stop without an error at trailing text. What is left for it to refuse is a number
    // out of a double's range. Both "5." and ".5" fail, since each side of a point needs a digit.
    if (!digits(text.substr(0, point)) ||
        (point != std::string_view::npos && !digits(text.substr(point + 1))) ||
        std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc()) {
        return std::nullopt;
    }
    return number;
}

// "<watts>@<milliseconds>[,...]", such as "30@0,5.5@60000".
std::optional<std::vector<LoadStep>> parseLoad(std::string_view text) {
    std::vector<LoadStep> steps;
    const bool parsed = eachItem(text, [&steps](std::string_view item) {
        std::string_view what;
        const auto atUs = timeAfterAt(item, what);
        const auto power = atUs ? watts(what) : std::nullopt;
        // The steps keep the order of the text; their times are not compared with each other.
        // "30@0,5.5@60000" gives 30 W at 0 and 5.5 W at 60,000,000 microseconds.
        if (power) {
            steps.push_back({.watts = *power, .atUs = *atUs});
        }
        return power.has_value();
    });
    return parsed ? std::optional(std::move(steps)) : std::nullopt;
}

// "wake@<milliseconds>[,...]", such as "wake@1500".
std::optional<std::vector<std::uint64_t>> parseEvents(std::string_view text) {
    std::vector<std::uint64_t> wakes;
    const bool parsed = eachItem(text, [&wakes](std::string_view item) {
        std::string_view what;
        const auto atUs = timeAfterAt(item, what);
        if (atUs && what == "wake") {
            wakes.push_back(*atUs);
            return true;
        }
        return false;
    });
    return parsed ? std::optional(std::move(wakes)) : std::nullopt;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysSinceEpoch(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before. For 1970-01-01 that gives year 1969, era 4, year 369 of
    // the era and day 306 of the year, so day 135080 of the era, and 4 * 146097 + 135080 - 719468
    // = 0.
    year -= month <= 2 ? 1 : 0;
    // Plain division rounds down only for years that are not negative; the caller refuses years
    // before 1970.
    const std::int64_t era = year / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// month must be 1 to 12, as it indexes the table.
unsigned daysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::optional<WallClock> parseWallClock(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM" / "-HH:MM".
    const auto field = [&text](std::size_t at, std::size_t width, std::uint64_t max) {
        // The length is checked before substr, which throws when it starts past the end. A text
        // that is too short thus gives an absent field.
        return at + width <= text.size() ? wholeNumber(text.substr(at, width), max) : std::nullopt;
    };
    const auto separated = [&text](std::size_t at, char expected) {
        return at < text.size() && text[at] == expected;
    };
    const auto year = field(0, 4, 9999);
    const auto month = field(5, 2, 12);
    const auto day = field(8, 2, 31);
    const auto hour = field(11, 2, 23);
    const auto minute = field(14, 2, 59);
    const auto second = field(17, 2, 59);
    // The order of these tests matters: the optionals are read only after they are known to hold a
    // value, and daysInMonth comes last because it needs a month from 1 to 12. It refuses dates
    // such as 2026-02-29, which the plain limit of 31 lets through.
    if (!year || *year < 1970 || !month || *month < 1 || !day || *day < 1 || !hour || !minute ||
        !second || !separated(4, '-') || !separated(7, '-') || !separated(10, 'T') ||
        !separated(13, ':') || !separated(16, ':') ||
        *day > daysInMonth(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    std::int32_t offsetSeconds = 0;
    const std::string_view zone = text.substr(std::min<std::size_t>(19, text.size()));
    if (zone != "Z") {
        const auto offsetHours = field(20, 2, 23);
        const auto offsetMinutes = field(23, 2, 59);
        // The size is tested before zone[0] is read, since the zone may be empty. A fraction of a
        // second would start the zone with a point, so it is refused as well.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !separated(22, ':') ||
            !offsetHours || !offsetMinutes) {
            return std::nullopt;
        }
        offsetSeconds = static_cast<std::int32_t>(*offsetHours * 3600 + *offsetMinutes * 60);
        offsetSeconds = zone[0] == '-' ? -offsetSeconds : offsetSeconds;
    }
    const std::int64_t localSeconds =
        daysSinceEpoch(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month),
                       static_cast<unsigned>(*day)) *
            86400 +
        static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
    // Local time is ahead of UTC by the offset, so the offset is taken away: 03:00:00+01:00 has an
    // offset of 3600 and starts at 02:00 UTC.
    return WallClock{.startUnixUs = (localSeconds - offsetSeconds) * 1'000'000,
                     .utcOffsetSeconds = offsetSeconds};
}

Environment readEnvironment(Reporter report) {
    Environment settings;
    Options& options = settings.options;
    // Any value other than "virtual", also a misspelt one, gives the real clock without a problem
    // being noted.
    options.clock = environment("AERIDON_SIM_CLOCK") == "virtual" ? Clock::Mode::virtualTime
                                                                  : Clock::Mode::realTime;
    options.statePath = environment("AERIDON_SIM_STATE");
    options.tracePath = environment("AERIDON_SIM_TRACE");
    options.report = std::move(report);
    // Reports through options.report, so it may be used only after the reporter was moved there.
    // The line is reported before it is moved into the list, and it is kept even when there is no
    // reporter.
    const auto problem = [&options, &problems = settings.problems](std::string line) {
        if (options.report) {
            options.report(line);
        }
        problems.push_back(std::move(line));
    };
    std::optional<Machine>& machine = settings.machine;
    const std::string machinePath = environment("AERIDON_SIM_MACHINE");
    if (!machinePath.empty()) {
        std::string error;
        // The file and its content share one error text: whichever step fails leaves the machine
        // absent, and the problem names the path with that error.
        if (const auto text = readTextFile(machinePath, error)) {
            machine = parseMachine(*text, error);
        }
        if (!machine) {
            problem(fileProblem("machine", machinePath, error));
        }
    }
    if (const std::string wall = environment("AERIDON_SIM_WALL_CLOCK"); !wall.empty()) {
        if (const auto clock = parseWallClock(wall)) {
            options.wallClock = *clock;
        } else {
            problem("aeridon: simulated wall clock " + escapeControlCharacters(wall) +
                    ": must be a time such as 2026-12-17T03:00:00+01:00");
        }
    }
    if (const std::string terminal = environment("AERIDON_SIM_TERMINAL"); !terminal.empty()) {
        if (terminal == "0" || terminal == "1") {
            options.outputIsTerminal = terminal == "1";
        } else {
            problem("aeridon: simulated terminal " + escapeControlCharacters(terminal) +
                    ": must be 0 or 1");
        }
    }
    if (const std::string euid = environment("AERIDON_SIM_EUID"); !euid.empty()) {
        // The limit makes the cast to 32 bits lossless; 4294967296 is refused rather than wrapped
        // to user 0, which is root.
        if (const auto user = wholeNumber(euid, UINT32_MAX)) {
            options.effectiveUser = static_cast<std::uint32_t>(*user);
        } else {
            problem("aeridon: simulated euid " + escapeControlCharacters(euid) +
                    ": must be a whole number");
        }
    }
    if (const std::string signal = environment("AERIDON_SIM_SIGNAL"); !signal.empty()) {
        options.signal = parseSignal(signal);
        if (!options.signal) {
            problem("aeridon: simulated signal " + escapeControlCharacters(signal) +
                    ": must be INT, TERM or HUP @ milliseconds");
        }
    }
    if (const std::string load = environment("AERIDON_SIM_LOAD"); !load.empty()) {
        // The list is taken whole or not at all: one bad step leaves the load as it was.
        if (auto steps = parseLoad(load)) {
            options.load = std::move(*steps);
        } else {
            problem("aeridon: simulated load " + escapeControlCharacters(load) +
                    ": must be watts @ milliseconds, separated by commas");
        }
    }
    if (const std::string events = environment("AERIDON_SIM_EVENT"); !events.empty()) {
        if (auto wakes = parseEvents(events)) {
            options.wakesUs = std::move(*wakes);
        } else {
            problem("aeridon: simulated event " + escapeControlCharacters(events) +
                    ": must be wake @ milliseconds, separated by commas");
        }
    }
    if (const std::string sample = environment("AERIDON_SIM_SAMPLE"); !sample.empty()) {
        const auto milliseconds = wholeNumber(sample, UINT64_MAX / 1000);
        // Zero is a valid whole number but no valid period, so it needs a test of its own.
        if (milliseconds && *milliseconds > 0) {
            options.samplePeriodUs = *milliseconds * 1000;
        } else {
            problem("aeridon: simulated sample " + escapeControlCharacters(sample) +
                    ": must be a whole number of milliseconds above 0");
        }
    }
    // Taken as given, without a check; it is empty when the variable is unset.
    options.systemRoot = environment("AERIDON_SIM_ROOT");
    if (const std::string tool = environment("AERIDON_SIM_TOOL"); !tool.empty()) {
        if (tool.starts_with('/')) {
            options.toolPath = tool;
        } else {
            problem("aeridon: simulated tool " + escapeControlCharacters(tool) +
                    ": must be an absolute path");
        }
    }
    // The built tool may run for days: its trace goes to the file alone.
    options.keepTrace = false;
    // The hint is for a machine that was never named. One that was named but could not be read or
    // parsed has its own entry among the problems.
    if (machinePath.empty()) {
        settings.setupHint = "aeridon: no simulated Mac: set AERIDON_SIM_MACHINE to a machine "
                             "file, such as sim/machines/m3.json";
    }
    return settings;
}

} // namespace aeridon::sim
