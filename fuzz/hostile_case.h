// The input format of the hostile-SMC fuzz target: a byte string that describes a simulated Mac
// (its keys, answer policies, thermal manager and model) and the command to run on it. Any byte
// string is a valid case, so the fuzzer never wastes a run; the encoder turns a machine file
// into the same format, which is how the seed corpus comes from sim/machines/.
//
// Layout, read front to back; a string that runs out reads as zero bytes from there on:
//   flags       bit 0 the command is auto (else set-percent); bit 1 a thermal manager exists;
//               bit 2 the model cannot be read; bits 3-5 how the SMC opens: 5 no service,
//               6 the lookup fails, 7 IOServiceOpen refuses, anything else ok; bit 6 a stop
//               signal follows the percent; bit 7 the tool runs as an ordinary user, not root
//   percent     8 bytes, the little-endian bits of a double (set-percent's value)
//   stop signal (if flagged): 1 byte mod 3 picks SIGINT, SIGTERM or SIGHUP, then 2 little-endian
//               bytes m: the signal comes m + 1 ms into the run (simulated time). Read under auto
//               too, so that flipping bit 0 keeps the rest in place, but used only by set-percent.
//   model       1 length byte, then that many bytes
//   thermal manager (if flagged): settle_ms as 2 little-endian bytes, system_mode as 1 byte,
//               the unlock key: 0 "Ftst", 1 "F0Md", 2 "F0md", 3 "FTST", else a raw name
//   key count   1 byte, at most maxKeys are used
//   each key    name: low 4 bits pick FNum, Ftst, or the fan suffix Ac ac Mn mn Mx mx md Md tg Tg
//                     for the fan (high 4 bits) mod 10; 13 the force bits "FS! "; 12, 14 and
//                     15 a raw name
//               type: low 3 bits pick "flt ", "fpe2", "ui8 ", "ui16", "flof", "sp78", "xflt",
//                     or 7 a raw type
//               size: 1 byte mod 41 (0 to 40)
//               value: 1 length byte mod 33, then that many bytes
//               policy: bits 0-1 info, 2-3 read (0 ok, 1 refuse, 2 fail, 3 ok), 4-5 write
//                       (0 ok, 1 refuse, 2 fail, 3 ignore); bit 6: a refuse_writes byte follows
//   A raw name or type is 4 bytes, each mapped onto printable ASCII (0x20 + byte mod 95). A key
//   whose name was already used is dropped.
#pragma once

#include "sim/machine.h"
#include "sim/simulator.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace aeridon::fuzz {

// More keys than any fan table needs (2 + 10 fans x 10 keys would be 102, but a handful of
// fans already reach every rule).
inline constexpr std::size_t maxKeys = 48;

struct HostileCase {
    bool automatic = false; // "auto"; else "set-percent" with `percent`
    double percent = 0;
    // A stop signal the simulated machine sends during set-percent; never under auto, which
    // holds stop signals back until it ends and would then be ended by it (and the fuzzer with
    // it). Never at 0 ms either: the signal would come while the SMC is being opened, before
    // set-percent catches stop signals.
    std::optional<sim::ScheduledSignal> interruption;
    bool ordinaryUser = false; // the effective user is not root
    std::string machineFile;   // the machine as a machine file would give it
    sim::Machine machine;      // machineFile, parsed
};

// The case that `bytes` describe.
HostileCase decodeHostileCase(std::span<const std::uint8_t> bytes);

// The bytes that describe `machine` with the command, run by root; parts the format cannot
// express (sizes above 40, more than maxKeys keys, a model longer than 255 bytes, a signal time
// outside 1-65536 ms or a signal that is not a stop signal) are cut to fit.
std::vector<std::uint8_t>
encodeHostileCase(const sim::Machine& machine, bool automatic, double percent,
                  std::optional<sim::ScheduledSignal> interruption = std::nullopt);

} // namespace aeridon::fuzz
