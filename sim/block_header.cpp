#include "sim/block_header.h"

namespace {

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
    size_t addressBytes = target.header == 8 ? 4 : 2;
    for (size_t i = 0; i < addressBytes; ++i) out[at++] = static_cast<uint8_t>(address >> (8 * i));
    out[at++] = static_cast<uint8_t>(sum);
    out[at++] = static_cast<uint8_t>(sum >> 8);
    out[at++] = x;
}

std::optional<BlockHeader> DecodeBlockHeader(const FlashTarget& target, const uint8_t* block) {
    if (block[0] != kBlockMarker) return std::nullopt;
    size_t at = 1;
    size_t addressBytes = target.header == 8 ? 4 : 2;
    BlockHeader header{};
    for (size_t i = 0; i < addressBytes; ++i)
        header.address |= static_cast<uint32_t>(block[at++]) << (8 * i);
    header.sum = static_cast<uint16_t>(block[at] | (block[at + 1] << 8));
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
