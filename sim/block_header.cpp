/*
 * Builds and checks the header in front of a flash block's payload for the virtual meter. Encoding
 * and checking run the same checksum pass over target.payload bytes, so a header encoded here
 * matches when it is checked with the same target and payload. The width of the address field
 * follows the target's header length.
 */
#include "sim/block_header.h"

#include "platform/little_endian.h"

namespace {

// The sum is kept in 32 bits and cut to 16 at the end, which is the sum mod 2^16; for example, 256
// bytes of 0xFF give 65280, and the XOR of an even count of equal bytes gives 0.
void Checksums(const FlashTarget& target, const uint8_t* payload, uint16_t* sum, uint8_t* x) {
    uint32_t total = 0;
    uint8_t folded = 0;
    for (uint32_t i = 0; i < target.payload; ++i) {
        total += payload[i];
        folded ^= payload[i];
    }
    *sum = static_cast<uint16_t>(total);
    *x = folded;
}

}  // namespace

void EncodeBlockHeader(const FlashTarget& target, uint32_t address, const uint8_t* payload,
                       uint8_t* out) {
    uint16_t sum = 0;
    uint8_t x = 0;
    Checksums(target, payload, &sum, &x);
    size_t at = 0;
    out[at++] = kBlockMarker;
    // An 8-byte header carries a 4-byte address and any other length carries 2, so a 6-byte header
    // is filled exactly as 1 + 2 + 2 + 1.
    size_t addressBytes = target.header == 8 ? 4 : 2;
    little_endian::Write(out + at, address, addressBytes);
    at += addressBytes;
    little_endian::Write(out + at, sum, 2);
    at += 2;
    out[at++] = x;
}

std::optional<BlockHeader> DecodeBlockHeader(const FlashTarget& target, const uint8_t* block) {
    if (block[0] != kBlockMarker) return std::nullopt;
    size_t at = 1;
    size_t addressBytes = target.header == 8 ? 4 : 2;
    BlockHeader header{};
    header.address = little_endian::Read(block + at, addressBytes);
    at += addressBytes;
    header.sum = static_cast<uint16_t>(little_endian::Read(block + at, 2));
    at += 2;
    header.xorByte = block[at];
    return header;
}

bool PayloadMatches(const FlashTarget& target, const BlockHeader& header, const uint8_t* payload) {
    uint16_t sum = 0;
    uint8_t x = 0;
    Checksums(target, payload, &sum, &x);
    return sum == header.sum && x == header.xorByte;
}
