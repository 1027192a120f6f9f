/*
 * Reads and writes SMC keys over one user-client connection. open must succeed first; after that
 * each request is built as a parameter block and passes through call, the single gate that checks
 * the connection and a pending stop signal. A read or write needs the key's size, so the forms
 * without a KeyInfo ask for it first. Failures come back as an empty optional or false, and a
 * caller can pass a TurnDown to learn how an exchange failed.
 */
#include "smc/smc.h"

#include "platform/signals.h"
#include "smc/param_struct.h"

#include <cstddef>

namespace aeridon {
namespace {

// The kernel service whose user client talks to the SMC.
constexpr const char* smcServiceName = "AppleSMC";
// The AppleSMC driver offers a single kind of user client.
constexpr std::uint32_t smcUserClientType = 0;
// The key count is a big-endian 32-bit value.
constexpr std::size_t keyCountBytes = 4;

} // namespace

// The bytes 00 00 01 02 give 258. Bytes after the fourth are ignored.
std::optional<std::uint32_t> decodeKeyCount(std::span<const std::uint8_t> value) {
    if (value.size() < keyCountBytes) {
        return std::nullopt;
    }
    // Each byte is widened to 32 unsigned bits before the shift, so a first byte of 0x80 or more
    // does not land in the sign bit of an int.
    return std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
           std::uint32_t{value[2]} << 8 | std::uint32_t{value[3]};
}

SMC::~SMC() {
    close();
}

// Zero stands for no connection, so closing twice is harmless, and open and the destructor can
// both call this freely.
void SMC::close() {
    if (connection_ != 0) {
        IOServiceClose(connection_);
        connection_ = 0;
    }
}

bool SMC::open() {
    close();
    io_iterator_t iterator = 0;
    // The matching dictionary is consumed by this call, so it is not released here.
    if (IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching(smcServiceName),
                                     &iterator) != 0) {
        return false;
    }
    // Only the first matching service is used; 0 means there is none.
    const io_service_t service = IOIteratorNext(iterator);
    if (service == 0) {
        IOObjectRelease(iterator);
        return false;
    }
    const kern_return_t kr =
        IOServiceOpen(service, mach_task_self_, smcUserClientType, &connection_);
    // Both references are released whether or not the connection was opened.
    IOObjectRelease(service);
    IOObjectRelease(iterator);
    return kr == 0;
}

bool SMC::interrupted() const {
    return interruptible_ && platform::caughtStopSignal() != 0;
}

// Without a connection, or once a stop signal has been caught on an interruptible instance,
// nothing is sent and `turnedDown` is left as it was. A caller can thus tell a refused request
// from one that was never made.
bool SMC::call(const SMCParamStruct& request, SMCParamStruct& reply,
               std::optional<TurnDown>* turnedDown) {
    if (connection_ == 0 || interrupted()) {
        return false;
    }
    const ExchangeOutcome outcome = exchangeOutcome(connection_, request, reply);
    if (!outcome.succeeded() && turnedDown != nullptr) {
        *turnedDown = TurnDown{outcome.call != 0, outcome.result};
    }
    return outcome.succeeded();
}

std::optional<SMC::KeyInfo> SMC::keyInfo(std::string_view key,
                                         std::optional<TurnDown>* turnedDown) {
    const std::optional<std::uint32_t> code = keyCode(key);
    if (!code) {
        return std::nullopt;
    }
    // Neither block is initialised here: buildRequest clears the request, and the exchange clears
    // the reply. The reply may therefore be read only after call returns true.
    SMCParamStruct request;
    SMCParamStruct reply;
    buildRequest(request, SMCCommand::keyInfo, *code, 0);
    if (!call(request, reply, turnedDown)) {
        return std::nullopt;
    }
    return KeyInfo{reply.dataSize, fourCharString(reply.dataType)};
}

std::optional<ByteBuffer> SMC::readKey(std::string_view key) {
    const std::optional<KeyInfo> info = keyInfo(key);
    if (!info) {
        return std::nullopt;
    }
    return readKey(key, *info);
}

std::optional<std::uint32_t> SMC::keyCount() {
    const auto count = readKey(keyCountKey);
    return count ? decodeKeyCount(count->bytes()) : std::nullopt;
}

std::optional<std::string> SMC::keyAtIndex(std::uint32_t index,
                                           std::optional<TurnDown>* turnedDown) {
    SMCParamStruct request;
    SMCParamStruct reply;
    buildIndexRequest(request, index);
    if (!call(request, reply, turnedDown)) {
        return std::nullopt;
    }
    return fourCharString(reply.key);
}

std::optional<ByteBuffer> SMC::readKey(std::string_view key, const KeyInfo& info,
                                       std::optional<TurnDown>* turnedDown) {
    const std::optional<std::uint32_t> code = keyCode(key);
    // A key that does not pack into four bytes, or has no value bytes, fails before any exchange.
    if (!code || info.dataSize == 0) {
        return std::nullopt;
    }
    SMCParamStruct request;
    SMCParamStruct reply;
    buildRequest(request, SMCCommand::read, *code, info.dataSize);
    if (!call(request, reply, turnedDown)) {
        return std::nullopt;
    }
    // A size above one block's value area was still asked for, as the driver expects; the
    // answer cannot hold it, so it is no value.
    if (info.dataSize > smcValueCapacity) {
        return std::nullopt;
    }
    // The size is at most 32 here, so the span stays inside the reply's value area.
    return ByteBuffer(std::span(reply.bytes, info.dataSize));
}

bool SMC::writeKey(std::string_view key, std::span<const std::uint8_t> data) {
    const std::optional<KeyInfo> info = keyInfo(key);
    return info && writeKey(key, *info, data);
}

// The request carries the key's reported size, not the length of `data`. Shorter data is followed
// by the zeros buildRequest left, and anything beyond 32 bytes is cut by setBytes.
bool SMC::writeKey(std::string_view key, const KeyInfo& info, std::span<const std::uint8_t> data) {
    const std::optional<std::uint32_t> code = keyCode(key);
    if (!code || info.dataSize == 0) {
        return false;
    }
    SMCParamStruct request;
    SMCParamStruct reply;
    buildRequest(request, SMCCommand::write, *code, info.dataSize);
    setBytes(request, data);
    std::optional<TurnDown> turnedDown;
    const bool written = call(request, reply, &turnedDown);
    // Once true, this stays true through later successful writes. A write that was never sent does
    // not set it.
    writeTurnedDown_ = writeTurnedDown_ || turnedDown.has_value();
    return written;
}

// The value goes in the first byte and zeros fill the rest: 1 for a two-byte key is sent as 01 00.
// The writeKey form used here looks up the key information again, so a complete write takes three
// exchanges.
bool SMC::writeUInt8(std::string_view key, std::uint8_t value) {
    const std::optional<KeyInfo> info = keyInfo(key);
    if (!info || info->dataSize == 0) {
        return false;
    }
    ByteBuffer buffer = ByteBuffer::zeros(info->dataSize);
    buffer[0] = value;
    return writeKey(key, buffer.bytes());
}

} // namespace aeridon
