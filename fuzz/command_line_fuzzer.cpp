// The command line against a fixed machine, the simulated M3 MacBook Pro: the input is the
// argument list, its arguments separated by NUL bytes. Every outcome must be one that the
// command-dispatch rules allow, with the exact status and standard error, and set-percent must
// leave each fan's target at the speed the percentage asks for.

#include "cli/dispatch.h"
#include "oracle.h"
#include "platform/standin/device.h"
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support.h"
#include "support/bytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace aeridon::fuzz {
namespace {

const std::string generalUsage = "Usage: Aeridon set-percent <0-100> | auto\n";
const std::string setPercentUsage = "Usage: Aeridon set-percent <0-100>\n";
// The fixed machine has two fans, both confirmed at the first attempt after the hand-over.
const std::string fixedMachineFile = "sim/machines/m3.json";
const std::string fansConfirmed =
    "SMC: manual F0Md ok (attempt 1)\nSMC: manual F1Md ok (attempt 1)\n";
// Arguments beyond these are ignored by the tool; a few spare ones are enough to show that.
constexpr std::size_t maxArguments = 6;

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

// Each fan's target, as the machine now holds it, must be the percentage's share of the fan's
// range as the machine file gives it.
void expectTargets(const sim::Machine& after, double percent,
                   const std::vector<std::string>& args) {
    const sim::Machine& before = fixedMachine();
    for (const char* fan : {"F0", "F1"}) {
        const std::string f(fan);
        const std::string type = before.findKey(f + "Ac")->type;
        const auto minimum = oracle::decodeSpeed(valueOf(before, f + "Mn"), type);
        const auto maximum = oracle::decodeSpeed(valueOf(before, f + "Mx"), type);
        REQUIRE(minimum && maximum, args, "the fixed machine's range of " + f + " decodes");
        const std::int64_t want = oracle::target(*minimum, *maximum, oracle::fraction(percent));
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

void expectReleased(const sim::Machine& after, const std::vector<std::string>& args) {
    for (const char* key : {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst"}) {
        const auto value = valueOf(after, key);
        REQUIRE(std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; }),
                args, std::string(key) + " is cleared by auto");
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
    sim::Simulator simulator(fixedMachine());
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
    if (word == "status") {
        REQUIRE(status == 0 && err.empty() && !out.empty(), args, "status shows the machine");
        for (const sim::TraceEvent& event : simulator.trace()) {
            REQUIRE(event.kind != sim::TraceEvent::Kind::structCall || event.request.size() < 43 ||
                        event.request[42] != 6,
                    args, "status sends no write");
        }
        if (args.size() >= 2 && args[1] == "--json") {
            REQUIRE(!nlohmann::json::parse(out, nullptr, false).is_discarded(), args,
                    "status --json prints one JSON document: " + out);
        }
        return 0;
    }

    REQUIRE(out.empty(), args, "nothing goes to standard output");
    if (args.empty()) {
        REQUIRE(status == 2 && err == generalUsage, args, "general usage" + said(generalUsage));
        REQUIRE(!touched(simulator), args, "the SMC is not touched without a command");
        return 0;
    }
    // The command word is the text up to its NUL, as the tool sees it.
    const std::string& command = args[0];
    if (command == "set-percent") {
        if (args.size() < 2 || !oracle::acceptsPercent(args[1].c_str())) {
            REQUIRE(status == 2 && err == setPercentUsage, args,
                    "set-percent usage" + said(setPercentUsage));
            REQUIRE(structCalls(simulator) == 0, args, "no SMC key is touched on a usage error");
            return 0;
        }
        REQUIRE(status == 0 && err == fansConfirmed, args,
                "set-percent succeeds, status " + std::to_string(status) + said(fansConfirmed));
        expectTargets(*simulator.machine(), std::strtod(args[1].c_str(), nullptr), args);
        return 0;
    }
    if (command == "auto") {
        REQUIRE(status == 0 && err.empty(), args, "auto succeeds in silence" + said(""));
        expectReleased(*simulator.machine(), args);
        return 0;
    }
    const std::string unknown = "Unknown command: " + command + "\n";
    REQUIRE(status == 2 && err == unknown, args, "unknown command" + said(unknown));
    REQUIRE(structCalls(simulator) == 0, args, "no SMC key is touched for an unknown command");
    return 0;
}
