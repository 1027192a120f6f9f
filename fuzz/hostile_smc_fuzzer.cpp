// A hostile SMC: the input builds a whole simulated Mac (see hostile_case.h) and names the
// command, which runs in process on the virtual clock, perhaps with a stop signal in the middle
// of set-percent. Afterwards the simulator's trace is judged, byte by byte, against what the tool
// may do whatever the SMC answers: write only fan mode and target keys, Ftst and the force bits
// "FS! ", with the size the key reported; give a target only to a fan whose manual mode was read
// back (through its mode key, or through its force bit when it has no mode key), and only a
// speed inside the fan's range; set or clear only the fan's own bit and keep every other one;
// return a fan it took into manual mode without a target to automatic; hand fans back with zero
// bytes only, and keep the target of a fan that stays in manual mode; stop at once when
// signalled and hand every fan back; pause and ask no more than the retry rules allow; print
// the lines the answers call for, in their order. follow is judged the same way while it takes
// the fans, then interval by interval against the level that the judge works out itself from
// the readings in the trace, the curve and the hysteresis, down to how it ends, its status and
// its last line. Then the machine's final state: no fan is left in manual mode that the run put
// or left there without giving it its target.
// The judge is in judge/, each command's rules in a file of its own (judge/judge.h lists them).

#include "cli/dispatch.h"
#include "hostile_case.h"
#include "judge/judge.h"
#include "platform/standin/device.h"
#include "sim/simulator.h"
#include "smc/smc.h"
#include "support.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace aeridon::fuzz {
namespace {

// Effective users of the runs: root, or an ordinary account.
constexpr std::uint32_t rootUser = 0;
constexpr std::uint32_t ordinaryUser = 501;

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
    const std::string percent = judge::Judge::percentText(hostile.percent);
    const std::vector<std::string> followArguments =
        hostile.follow ? hostile.follow->arguments() : std::vector<std::string>{};
    std::vector<const char*> argv;
    if (hostile.follow) {
        argv = {"follow"};
        for (const std::string& word : followArguments) {
            argv.push_back(word.c_str());
        }
    } else if (hostile.automatic) {
        argv = {"auto"};
    } else {
        argv = {"set-percent", percent.c_str()};
    }
    // The signal is raised in this process; set-percent and follow catch it while they run,
    // and the case format never schedules one for auto.
    sim::Options options;
    options.effectiveUser = hostile.ordinaryUser ? ordinaryUser : rootUser;
    options.signal = hostile.interruption;
    if (hostile.follow && hostile.follow->wakeUs) {
        options.wakesUs = {*hostile.follow->wakeUs};
    }
    sim::Simulator simulator(hostile.machine, options);
    const platform::AttachedDevice attached(simulator);
    int status = -1;
    {
        const QuietStandardError quiet;
        SMC smc;
        status = runCommandLine(argv, smc);
    }
    const std::string err = printed(simulator, sim::OutputStream::standardError);
    const std::string out = printed(simulator, sim::OutputStream::standardOutput);
    judge::Judge(hostile, status, err, out).check(simulator);
    return 0;
}
