/*
 * Fills request blocks, passes them through a single IOKit struct-method call and reduces the
 * answer to a call status and a result byte. Both builders wipe the whole block first, so setBytes
 * has to come after them or its bytes are lost. The caller owns both blocks, and nothing is kept
 * here between exchanges.
 */
#include "smc/param_struct.h"

#include <algorithm>
#include <cstring>

namespace aeridon {

void clearBlock(SMCParamStruct& block) {
    std::memset(&block, 0, sizeof block);
}

void buildRequest(SMCParamStruct& block, SMCCommand command, std::uint32_t key,
                  std::uint32_t dataSize) {
    clearBlock(block);
    block.command = static_cast<std::uint8_t>(command);
    block.key = key;
    block.dataSize = dataSize;
}

void buildIndexRequest(SMCParamStruct& block, std::uint32_t index) {
    clearBlock(block);
    block.command = static_cast<std::uint8_t>(SMCCommand::keyAtIndex);
    // Byte i takes bits 8i to 8i+7, so index 0x0102 is stored as 02 01 00 00.
    for (std::size_t i = 0; i < sizeof block.reserved44; ++i) {
        block.reserved44[i] = static_cast<std::uint8_t>(index >> (8 * i));
    }
}

void setBytes(SMCParamStruct& block, std::span<const std::uint8_t> data) {
    std::copy_n(data.begin(), std::min(data.size(), sizeof block.bytes), block.bytes);
}

ExchangeOutcome exchangeOutcome(io_connect_t connection, const SMCParamStruct& request,
                                SMCParamStruct& reply) {
    clearBlock(reply);
    // Goes in as the room in `reply` and is overwritten with the size returned, hence a variable.
    size_t replySize = sizeof reply;
    const kern_return_t kr = IOConnectCallStructMethod(connection, smcExchangeSelector, &request,
                                                       sizeof request, &reply, &replySize);
    // A failed call's reply holds whatever the driver left there: no result of the SMC's.
    return {kr, kr == 0 ? reply.result : std::uint8_t{0}};
}

bool exchange(io_connect_t connection, const SMCParamStruct& request, SMCParamStruct& reply) {
    return exchangeOutcome(connection, request, reply).succeeded();
}

} // namespace aeridon
