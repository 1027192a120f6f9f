// A user client of the simulated AppleSMC driver for the simulator's own tests. It opens the
// connection the way a Mac program does and speaks the parameter block as the simulator itself
// describes it (sim::WireBlock), so that these tests need nothing of the tool's SMC code: a
// fault there cannot pass for a fault of the simulated device, nor hide one.
#pragma once

#include "sim/simulator.h"
#include "sim/wire_block.h"
#include "support/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aeridon::test {

class DriverClient {
  public:
    // Looks up the "AppleSMC" service on `simulator`, opens its user client for the simulated
    // task and releases the lookup's objects; isOpen() tells whether that worked.
    explicit DriverClient(sim::Simulator& simulator);
    // Closes the connection if it is still open.
    ~DriverClient();
    DriverClient(const DriverClient&) = delete;
    DriverClient& operator=(const DriverClient&) = delete;

    bool isOpen() const { return connection_ != 0; }
    sim::ObjectId connection() const { return connection_; }
    void close();

    struct Response {
        sim::ReturnCode kr = 0;
        sim::WireBlock reply;
        // The call succeeded and the SMC's result is success.
        bool ok() const { return kr == 0 && reply.result() == 0; }
    };

    // One struct call carrying a block with these fields (the command as a raw byte, so that
    // commands the driver does not know can be sent too) and the rest zero.
    Response send(std::uint8_t command, std::string_view key, std::uint32_t dataSize,
                  std::span<const std::uint8_t> value = {});

    // One key-by-index request for position `index`, with `key` in the key field (which the
    // request does not use) and the rest zero.
    Response sendIndex(std::uint32_t index, std::string_view key = {});

    struct KeyInfo {
        std::uint32_t size = 0;
        std::string type;
    };
    // The key's size and type; absent unless the SMC answers with success.
    std::optional<KeyInfo> info(std::string_view key);
    // Asks for the key's size first, then reads that many bytes. Absent when either request
    // is not answered with success, or the size is 0 or more than one block carries.
    std::optional<Bytes> read(std::string_view key);
    // Asks for the key's size first, then writes `value` at that size (zero-padded, cut at
    // one block's 32 bytes). True only when the SMC accepts the write.
    bool write(std::string_view key, std::span<const std::uint8_t> value);
    // write() of one byte `value`, the rest zero.
    bool writeByte(std::string_view key, std::uint8_t value);

  private:
    // One struct call carrying `request`, into a zeroed reply.
    Response exchange(const sim::WireBlock& request);

    sim::Simulator& simulator_;
    sim::ObjectId connection_ = 0;
};

// The reply block of the last struct call in the simulator's trace; all zero when there was
// none.
sim::WireBlock lastReply(const sim::Simulator& simulator);

} // namespace aeridon::test
