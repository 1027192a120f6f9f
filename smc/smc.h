// The connection to the System Management Controller through the "AppleSMC" user client, and
// the key operations that all fan code is built on. Every operation asks the SMC afresh, prints
// nothing, retries nothing, and folds every failure into an absent value or false.
#pragma once

#include "platform/iokit.h"
#include "smc/byte_buffer.h"
#include "smc/four_char_code.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon {

struct SMCParamStruct;

// The key that holds the number of keys the SMC lists.
inline constexpr std::string_view keyCountKey = "#KEY";

// The number of keys that a value of "#KEY" holds: its first four bytes, big-endian. Absent for a
// shorter value.
std::optional<std::uint32_t> decodeKeyCount(std::span<const std::uint8_t> value);

class SMC {
  public:
    // The SMC's answer about a key.
    struct KeyInfo {
        std::uint32_t dataSize = 0; // the value's size in bytes; may be 0 or above 32
        std::string dataType;       // four characters, such as "flt " or "ui8 "
    };

    // How the SMC turned down a request that was sent to it, for a command that shows it.
    struct TurnDown {
        bool callFailed = false; // the call itself failed: the SMC gave no answer
        std::uint8_t result = 0; // otherwise the reply's result, never 0
        // The SMC answered that it has no such key: not busy, not refusing, but without it.
        bool noSuchKey() const { return !callFailed && result == keyNotFoundResult; }
    };
    // The result the SMC gives for a key it does not have.
    static constexpr std::uint8_t keyNotFoundResult = 132;

    // Not open until open() succeeds.
    SMC() = default;
    // Closes the connection if it is open.
    ~SMC();
    SMC(const SMC&) = delete;
    SMC& operator=(const SMC&) = delete;

    // Opens the first "AppleSMC" service for this task, closing any connection held before.
    // True when the connection is open.
    bool open();

    // Size and type of `key`. Absent when the key is not four characters, the connection is
    // not open, the call fails or the SMC refuses: all mean "no such key" to callers. When the
    // request was sent and turned down, `turnedDown` (if given) receives how; it is left as it
    // is otherwise.
    std::optional<KeyInfo> keyInfo(std::string_view key,
                                   std::optional<TurnDown>* turnedDown = nullptr);

    // The key's value, exactly its reported size (1 to 32 bytes). Absent when keyInfo is, when
    // the size is 0 (nothing is read) or above 32 (after the read was sent), or when the read
    // fails.
    std::optional<ByteBuffer> readKey(std::string_view key);

    // readKey with key information asked for earlier in the run, for a command that reads many
    // keys and asks about each once. Absent as for readKey; `turnedDown` as for keyInfo.
    std::optional<ByteBuffer> readKey(std::string_view key, const KeyInfo& info,
                                      std::optional<TurnDown>* turnedDown = nullptr);

    // The number of keys the SMC knows: "#KEY", four bytes, big-endian. Absent when it cannot be
    // read or is shorter.
    std::optional<std::uint32_t> keyCount();

    // The name of the key at `index` in the SMC's own order, from a key-by-index request. Absent
    // when the connection is not open, the call fails or the SMC refuses (an index past the
    // last key included); `turnedDown` as for keyInfo.
    std::optional<std::string> keyAtIndex(std::uint32_t index,
                                          std::optional<TurnDown>* turnedDown = nullptr);

    // Writes `data` with the key's reported size: a shorter buffer goes padded with zeros, a
    // longer one travels up to 32 bytes. True only when the SMC accepted the write; false when
    // keyInfo is absent, the size is 0 (nothing is written), or the write fails.
    bool writeKey(std::string_view key, std::span<const std::uint8_t> data);

    // writeKey with key information asked for earlier in the run, for a command that writes the
    // same key again and again. False when the size is 0; otherwise as writeKey.
    bool writeKey(std::string_view key, const KeyInfo& info, std::span<const std::uint8_t> data);

    // Writes a value of the key's size whose byte 0 is `value` and the rest zero, through
    // writeKey. False when the key is unknown or its size is 0; otherwise as writeKey.
    bool writeUInt8(std::string_view key, std::uint8_t value);

    // While set, no exchange is made once a stop signal has been caught: every operation fails
    // as on a closed connection, so that a command that is asked to stop makes no further request
    // of its own. Cleared, the connection serves the hand-back that follows.
    void setInterruptible(bool interruptible) { interruptible_ = interruptible; }
    // True while interruptible and a stop signal has been caught: the command should stop.
    bool interrupted() const;

    // True once the SMC has turned down a write request that reached it (the call failed or the
    // SMC answered with an error), since this object was made. On a Mac that is what a write from
    // anyone but root meets; a write that was never sent does not count.
    bool writeTurnedDown() const { return writeTurnedDown_; }

  private:
    void close();
    // The one way a request reaches the SMC: false, with no exchange, while the connection is
    // not open or the command was interrupted; else the exchange's own answer, and how it was
    // turned down into `turnedDown` when it was and that is wanted.
    bool call(const SMCParamStruct& request, SMCParamStruct& reply,
              std::optional<TurnDown>* turnedDown = nullptr);

    io_connect_t connection_ = 0;
    bool interruptible_ = false;
    bool writeTurnedDown_ = false;
};

} // namespace aeridon
