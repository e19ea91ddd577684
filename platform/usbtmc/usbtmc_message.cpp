#include "platform/usbtmc/usbtmc_message.h"

namespace usbtmc {

std::vector<uint8_t> EncodeHeader(const BulkHeader& header) {
    std::vector<uint8_t> bytes(kHeaderSize, 0);
    bytes[0] = header.msgId;
    bytes[1] = header.tag;
    bytes[2] = static_cast<uint8_t>(~header.tag);
    for (int i = 0; i < 4; ++i)
        bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(header.transferSize >> (8 * i));
    bytes[8] = header.attributes;
    return bytes;
}

std::optional<BulkHeader> DecodeHeader(const uint8_t* bytes, size_t count) {
    if (count < kHeaderSize) return std::nullopt;
    if (static_cast<uint8_t>(~bytes[1]) != bytes[2]) return std::nullopt;
    BulkHeader header;
    header.msgId = bytes[0];
    header.tag = bytes[1];
    for (int i = 0; i < 4; ++i)
        header.transferSize |= static_cast<uint32_t>(bytes[4 + i]) << (8 * i);
    header.attributes = bytes[8];
    return header;
}

std::vector<uint8_t> DevDepMsgOut(uint8_t tag, const uint8_t* bytes, uint32_t count, bool eom) {
    std::vector<uint8_t> transfer =
        EncodeHeader({kDevDepMsgOut, tag, count, eom ? kEndOfMessage : uint8_t{0}});
    transfer.insert(transfer.end(), bytes, bytes + count);
    transfer.resize(PaddedLength(transfer.size()), 0);
    return transfer;
}

std::vector<uint8_t> RequestDevDepMsgIn(uint8_t tag, uint32_t maxSize) {
    return EncodeHeader({kRequestDevDepMsgIn, tag, maxSize, 0});
}

}  // namespace usbtmc
