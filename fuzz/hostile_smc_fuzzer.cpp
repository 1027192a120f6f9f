// A hostile SMC: the input builds a whole simulated Mac (see hostile_case.h) and names the
// command (set-percent, set-rpm, auto or follow, perhaps with --fan), which runs in process on
// the virtual clock, perhaps with a stop signal in the middle of set-percent or set-rpm.
// Afterwards the simulator's trace is judged, byte by byte, against what the tool
// may do whatever the SMC answers: write only fan mode and target keys, Ftst and the force bits
// "FS! ", with the size the key reported; give a target only to a fan whose manual mode was read
// back (through its mode key, or through its force bit when it has no mode key), and only a
// speed inside the fan's range; set or clear only the fan's own bit and keep every other one;
// return a fan it took into manual mode without a target to automatic; stop at once when
// signalled; pause and ask no more than the retry rules allow; print the lines the answers call
// for, in their order. The hand-back (auto, every end of follow, an interrupted set-percent) is
// judged request by request: zero bytes only, each request that fails tried again 100 ms later,
// 4 tries in all, the keys the run found used as they are, a target cleared only under a fan
// known to be out of manual mode, and "fans returned to automatic control" only when every fan
// is. follow is judged the same way while it takes the fans, then interval by interval against
// the level that the judge works out itself from the readings in the trace, the curve and the
// hysteresis, with the fans it does not hold tried again, down to how it ends, its status and
// its last line. Then the machine's final state: after a hand-back, no fan is left in manual
// mode (nor Ftst unlocked) unless the run said so; after set-percent, no fan is left in manual
// mode that the run put or left there without giving it its target.
// keys and doctor only read: not one write, ever; "#KEY", then every index from 0 up, each key
// asked about and read at most once; keys shows every key it listed, and its machine file holds
// exactly what the SMC answered, nothing more; doctor's verdict on each fan and on the Mac is the
// one set-percent's rules give the machine, and its status with it.
// With --auto-below, follow's fans are also judged on their way between the system and the
// curve: left alone below the threshold (the sensors read, nothing else), taken as set-percent
// takes them once a reading reaches it, given back as auto gives them back once one falls below
// it by the hysteresis; and any run of follow ends once the system has taken a fan back more
// than 5 times in 10 minutes. A case may give the machine a die that a load warms and lets cool,
// so that the readings cross the threshold, and many wakes.
// set-rpm is judged as set-percent, with the speed, truncated and clamped to each fan's range,
// for a target, and the line that says so when it was clamped. With --fan, everything is about
// the chosen fans: the fan count read first, and a count that lacks one of them ends the run
// there; no exchange about another fan, but the reads of its mode that a hand-back makes under
// the unlock, once its own fans are back, to decide about Ftst, which is written back to 0 only
// when none of those fans reads manual or cannot be read.
// The judge is in judge/, each command's rules a judge of its own (judge/judge.h lists them).
// A case whose keys go missing in the hand-back runs twice: as it is, then again with those
// absences counted from where the first run's hand-back began, so that they fall in it whatever
// came before; the run is the same up to there, which the second run checks.
// AERIDON_FUZZ_TRACE=<file> writes the trace of the last run judged, one JSON object per line as
// the tool's own AERIDON_SIM_TRACE does, for reading a finding.

#include "cli/dispatch.h"
#include "hostile_case.h"
#include "judge/judge_run.h"
#include "oracle.h"
#include "platform/standin/device.h"
#include "sim/machine.h"
#include "sim/simulator.h"
#include "sim/trace.h"
#include "smc/smc.h"
#include "support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aeridon::fuzz {
namespace {

// Effective users of the runs: root, or an ordinary account.
constexpr std::uint32_t rootUser = 0;
constexpr std::uint32_t ordinaryUser = 501;

struct Run {
    std::unique_ptr<sim::Simulator> simulator;
    int status = -1;
    std::string err;
    std::string out;
};

Run runCase(const HostileCase& hostile) {
    const std::vector<std::string> words = hostile.arguments();
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    // The signal is raised in this process; set-percent and follow catch it while they run,
    // and the case format never schedules one for auto.
    sim::Options options;
    options.effectiveUser = hostile.ordinaryUser ? ordinaryUser : rootUser;
    options.signal = hostile.interruption;
    if (hostile.follow) {
        options.wakesUs = hostile.follow->wakesUs;
        options.load = hostile.follow->load;
    }
    Run run;
    run.simulator = std::make_unique<sim::Simulator>(hostile.machine, options);
    const platform::AttachedDevice attached(*run.simulator);
    {
        const QuietStandardError quiet;
        SMC smc;
        run.status = runCommandLine(argv, smc);
    }
    run.err = printed(*run.simulator, sim::OutputStream::standardError);
    run.out = printed(*run.simulator, sim::OutputStream::standardOutput);
    return run;
}

// Judges a run, after writing its trace where AERIDON_FUZZ_TRACE says. Where its hand-back
// began, if it had one.
std::optional<std::size_t> judged(const HostileCase& hostile, const Run& run) {
    if (const char* path = std::getenv("AERIDON_FUZZ_TRACE"); path != nullptr && *path != '\0') {
        std::ofstream file(path, std::ios::trunc);
        for (const sim::TraceEvent& event : run.simulator->trace()) {
            file << sim::toJsonLine(event) << '\n';
        }
    }
    judge::Judge judge(hostile, run.status, run.err, run.out);
    judge.check(*run.simulator);
    return judge.handBackBegin();
}

// The requests naming each key before `end`; a key-by-index request names none.
std::map<std::string, std::uint32_t> requestsBefore(const std::vector<sim::TraceEvent>& trace,
                                                    std::size_t end) {
    std::map<std::string, std::uint32_t> requests;
    for (std::size_t i = 0; i < end; ++i) {
        const sim::TraceEvent& event = trace[i];
        if (event.kind == sim::TraceEvent::Kind::structCall &&
            event.request.size() == judge::blockSize &&
            event.request[judge::commandOffset] != judge::commandKeyAtIndex) {
            ++requests[oracle::keyName(judge::le32(event.request, judge::keyOffset))];
        }
    }
    return requests;
}

bool sameEvent(const sim::TraceEvent& a, const sim::TraceEvent& b) {
    return a.kind == b.kind && a.tUs == b.tUs && a.request == b.request && a.reply == b.reply &&
           a.kr == b.kr && a.pauseUs == b.pauseUs && a.line == b.line && a.signal == b.signal;
}

} // namespace
} // namespace aeridon::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    aeridon::fuzz::keepReportsVisible();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace aeridon;
    using namespace aeridon::fuzz;

    const HostileCase hostile = decodeHostileCase({data, size});
    const Run first = runCase(hostile);
    const std::optional<std::size_t> handBack = judged(hostile, first);
    if (hostile.handBackAbsences.empty() || !handBack) {
        return 0;
    }
    HostileCase missing = hostile;
    missing.machine =
        withHandBackAbsences(hostile, requestsBefore(first.simulator->trace(), *handBack));
    missing.machineFile = sim::formatMachine(missing.machine);
    const Run second = runCase(missing);
    const std::vector<sim::TraceEvent>& was = first.simulator->trace();
    const std::vector<sim::TraceEvent>& again = second.simulator->trace();
    for (std::size_t i = 0; i < *handBack; ++i) {
        if (i >= again.size() || !sameEvent(was[i], again[i])) {
            violation("the run with keys missing in its hand-back differs from the run without "
                      "them before the hand-back, at event " +
                      std::to_string(i) + "\nmachine: " + missing.machineFile);
        }
    }
    judged(missing, second);
    return 0;
}
