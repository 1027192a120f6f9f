/*
 * Speaks the AppleSMC parameter block to a simulator over one connection, opened in the
 * constructor and closed at the latest in the destructor. Requests are built field by field and
 * pass through exchange(), which pairs the call's return code with the reply block. read() and
 * write() ask for key information first, because the driver turns down a request whose data size
 * differs from the key's own. Handle 0 stands for no connection, so a second close() does nothing.
 */
#include "driver_client.h"

#include <array>

namespace aeridon::test {

DriverClient::DriverClient(sim::Simulator& simulator) : simulator_(simulator) {
    sim::ObjectId iterator = 0;
    if (simulator_.getMatchingServices("AppleSMC", &iterator) != 0) {
        return;
    }
    // The lookup can succeed and still yield no service; the iterator then has to be released all
    // the same.
    const sim::ObjectId service = simulator_.iteratorNext(iterator);
    if (service != 0) {
        sim::ObjectId connection = 0;
        if (simulator_.serviceOpen(service, sim::simTaskPort, 0, &connection) == 0) {
            connection_ = connection;
        }
        // Released whether or not the open succeeded, since an open connection works on without
        // its service handle.
        simulator_.objectRelease(service);
    }
    simulator_.objectRelease(iterator);
}

DriverClient::~DriverClient() {
    close();
}

void DriverClient::close() {
    if (connection_ != 0) {
        simulator_.serviceClose(connection_);
        connection_ = 0;
    }
}

DriverClient::Response DriverClient::send(std::uint8_t command, std::string_view key,
                                          std::uint32_t dataSize,
                                          std::span<const std::uint8_t> value) {
    sim::WireBlock request;
    request.setCommand(static_cast<sim::WireCommand>(command));
    request.setKey(sim::packName(key));
    request.setDataSize(dataSize);
    request.setValue(value);
    return exchange(request);
}

DriverClient::Response DriverClient::exchange(const sim::WireBlock& request) {
    // A failed call leaves this block zero, so its result() reads 0 too; that is why
    // Response::ok() looks at kr as well.
    std::array<std::uint8_t, sim::wireBlockSize> reply{};
    std::size_t replySize = reply.size();
    Response response;
    response.kr =
        simulator_.callStructMethod(connection_, sim::wireExchangeSelector, request.bytes().data(),
                                    request.bytes().size(), reply.data(), &replySize);
    response.reply = sim::WireBlock(reply);
    return response;
}

DriverClient::Response DriverClient::sendIndex(std::uint32_t index, std::string_view key) {
    sim::WireBlock request;
    request.setCommand(sim::WireCommand::keyAtIndex);
    request.setKey(sim::packName(key));
    request.setIndex(index);
    return exchange(request);
}

std::optional<DriverClient::KeyInfo> DriverClient::info(std::string_view key) {
    const Response response = send(static_cast<std::uint8_t>(sim::WireCommand::keyInfo), key, 0);
    if (!response.ok()) {
        return std::nullopt;
    }
    return KeyInfo{response.reply.dataSize(), sim::unpackName(response.reply.dataType())};
}

std::optional<Bytes> DriverClient::read(std::string_view key) {
    const std::optional<KeyInfo> found = info(key);
    if (!found || found->size == 0) {
        return std::nullopt;
    }
    const Response response =
        send(static_cast<std::uint8_t>(sim::WireCommand::read), key, found->size);
    // The size is the SMC's answer and may exceed the value field, so it is checked before it
    // serves as the end of the range below.
    if (!response.ok() || found->size > sim::wireValueBytes) {
        return std::nullopt;
    }
    const auto value = response.reply.value();
    return Bytes(value.begin(), value.begin() + found->size);
}

bool DriverClient::write(std::string_view key, std::span<const std::uint8_t> value) {
    const std::optional<KeyInfo> found = info(key);
    if (!found || found->size == 0) {
        return false;
    }
    return send(static_cast<std::uint8_t>(sim::WireCommand::write), key, found->size, value).ok();
}

bool DriverClient::writeByte(std::string_view key, std::uint8_t value) {
    const std::uint8_t bytes[] = {value};
    return write(key, bytes);
}

sim::WireBlock lastReply(const sim::Simulator& simulator) {
    // Goes backwards past opens, releases, closes and sysctl calls that may have followed the last
    // struct call.
    for (auto event = simulator.trace().rbegin(); event != simulator.trace().rend(); ++event) {
        if (event->kind == sim::TraceEvent::Kind::structCall) {
            return sim::WireBlock(event->reply);
        }
    }
    return sim::WireBlock();
}

} // namespace aeridon::test
