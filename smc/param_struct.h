// The 80-byte parameter block of every exchange with the AppleSMC user client, and the one
// call that carries it. The layout is a wire format shared with the driver: every field sits at
// a fixed offset, multi-byte integers are little-endian, and the gaps at 10-11, 37 and 43 come
// from the natural alignment of the fields that follow them.
#pragma once

#include "platform/iokit.h"
#include "smc/byte_buffer.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace aeridon {

// The value of a request's `command` byte.
enum class SMCCommand : std::uint8_t {
    read = 5,
    write = 6,
    keyAtIndex = 8,
    keyInfo = 9,
};

struct SMCParamStruct {
    std::uint32_t key;                      // the key's four characters, first one most significant
    std::uint8_t reserved4[6];              // always zero
    alignas(4) std::uint8_t reserved12[16]; // always zero; 4-aligned, which leaves the gap at 10
    std::uint32_t dataSize;                 // request: the key's size; key-info reply: the same
    std::uint32_t dataType;                 // key-info reply: the type's four characters
    std::uint8_t reserved36;                // always zero
    alignas(2) std::uint8_t reserved38[2];  // always zero; 2-aligned, which leaves the gap at 37
    std::uint8_t result;                    // reply: 0 = success, anything else = failure
    std::uint8_t reserved41;                // always zero
    std::uint8_t command;                   // request: an SMCCommand
    alignas(4) std::uint8_t reserved44[4];  // key-by-index request: the index, little-endian;
                                            // else zero. 4-aligned: the gap at 43
    std::uint8_t bytes[smcValueCapacity];   // write request: the value; read reply: the value
};

// The driver reads the integers in the machine's own order; every Mac is little-endian.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(SMCParamStruct) == 80);
static_assert(offsetof(SMCParamStruct, key) == 0);
static_assert(offsetof(SMCParamStruct, reserved4) == 4);
static_assert(offsetof(SMCParamStruct, reserved12) == 12);
static_assert(offsetof(SMCParamStruct, dataSize) == 28);
static_assert(offsetof(SMCParamStruct, dataType) == 32);
static_assert(offsetof(SMCParamStruct, reserved36) == 36);
static_assert(offsetof(SMCParamStruct, reserved38) == 38);
static_assert(offsetof(SMCParamStruct, result) == 40);
static_assert(offsetof(SMCParamStruct, reserved41) == 41);
static_assert(offsetof(SMCParamStruct, command) == 42);
static_assert(offsetof(SMCParamStruct, reserved44) == 44);
static_assert(offsetof(SMCParamStruct, bytes) == 48);

// The user-client method that exchanges one parameter block.
inline constexpr std::uint32_t smcExchangeSelector = 2;

// Sets all 80 bytes to zero, the gaps included, so that every field reads 0 until it is set.
void clearBlock(SMCParamStruct& block);

// Clears `block` and fills in a request: `command`, `key` and `dataSize` (0 for key
// information; the key's reported size for a read or a write).
void buildRequest(SMCParamStruct& block, SMCCommand command, std::uint32_t key,
                  std::uint32_t dataSize);

// Clears `block` and fills in a key-by-index request: command 8 and `index`, little-endian, in
// the four bytes at 44. The reply names the key at that index in `key`.
void buildIndexRequest(SMCParamStruct& block, std::uint32_t index);

// Copies the first min(n, 32) bytes of `data` to the start of `bytes`. Leaves the rest of
// `bytes` and every other field as they were; `dataSize` is not derived from `data`.
void setBytes(SMCParamStruct& block, std::span<const std::uint8_t> data);

// What one exchange came to: the call's own return, and the reply's result byte (0 when the call
// failed, since the reply is then not read).
struct ExchangeOutcome {
    kern_return_t call = 0;
    std::uint8_t result = 0;
    bool succeeded() const { return call == 0 && result == 0; }
};

// Makes one exchange over `connection`: clears `reply`, then calls the user client with
// selector 2 and 80-byte blocks. Succeeded when the call returned 0 and the reply's result is 0;
// otherwise the reply must not be read beyond its result.
ExchangeOutcome exchangeOutcome(io_connect_t connection, const SMCParamStruct& request,
                                SMCParamStruct& reply);

// exchangeOutcome, succeeded or not.
bool exchange(io_connect_t connection, const SMCParamStruct& request, SMCParamStruct& reply);

} // namespace aeridon
