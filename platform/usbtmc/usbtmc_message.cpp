#include "platform/usbtmc/usbtmc_message.h"

#include <cstring>

namespace usbtmc {

void EncodeHeader(const BulkHeader& header, uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    out[0] = header.msgId;
    out[1] = header.tag;
    out[2] = static_cast<uint8_t>(~header.tag);
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(header.transferSize >> (8 * i));
    out[8] = header.attributes;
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

size_t DevDepMsgOut(uint8_t tag, const uint8_t* bytes, uint32_t count, bool eom, uint8_t* out) {
    EncodeHeader({kDevDepMsgOut, tag, count, eom ? kEndOfMessage : uint8_t{0}}, out);
    if (count > 0) std::memcpy(out + kHeaderSize, bytes, count);
    size_t length = DevDepMsgOutLength(count);
    std::memset(out + kHeaderSize + count, 0, length - kHeaderSize - count);
    return length;
}

void RequestDevDepMsgIn(uint8_t tag, uint32_t maxSize, uint8_t* out) {
    EncodeHeader({kRequestDevDepMsgIn, tag, maxSize, 0}, out);
}

}  // namespace usbtmc
