/*
 * Builds and parses the 12-byte USBTMC bulk header. EncodeHeader lays out its fields and
 * DecodeHeader checks and reads a received one. DevDepMsgOut and RequestDevDepMsgIn build on
 * EncodeHeader to fill buffers that the caller owns.
 */
#include "platform/usbtmc/usbtmc_message.h"

#include <cstring>

#include "platform/little_endian.h"

namespace usbtmc {

void EncodeHeader(const BulkHeader& header, uint8_t* out) {
    // Zeroing first fills byte 3 and bytes 9..11, which no field sets.
    std::memset(out, 0, kHeaderSize);
    out[0] = header.msgId;
    out[1] = header.tag;
    out[2] = static_cast<uint8_t>(~header.tag);
    little_endian::Write(out + 4, header.transferSize);
    out[8] = header.attributes;
}

std::optional<BulkHeader> DecodeHeader(const uint8_t* bytes, size_t count) {
    if (count < kHeaderSize) return std::nullopt;
    // The header is refused unless byte 2 is the one's complement of the tag; tag 0x05 needs 0xFA.
    if (static_cast<uint8_t>(~bytes[1]) != bytes[2]) return std::nullopt;
    BulkHeader header;
    header.msgId = bytes[0];
    header.tag = bytes[1];
    header.transferSize = little_endian::Read(bytes + 4);
    header.attributes = bytes[8];
    return header;
}

size_t DevDepMsgOut(uint8_t tag, const uint8_t* bytes, uint32_t count, bool eom, uint8_t* out) {
    EncodeHeader({kDevDepMsgOut, tag, count, eom ? kEndOfMessage : uint8_t{0}}, out);
    if (count > 0) std::memcpy(out + kHeaderSize, bytes, count);
    size_t length = DevDepMsgOutLength(count);
    // With count 5 the length is PaddedLength(17) = 20, so 3 zero bytes follow the message.
    std::memset(out + kHeaderSize + count, 0, length - kHeaderSize - count);
    return length;
}

void RequestDevDepMsgIn(uint8_t tag, uint32_t maxSize, uint8_t* out) {
    EncodeHeader({kRequestDevDepMsgIn, tag, maxSize, 0}, out);
}

}  // namespace usbtmc
