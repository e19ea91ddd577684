#pragma once
// The virtual meter's layout of the header in front of every flash block's payload.
// The program sends blocks exactly as the package holds them; this layout is the contract
// between the package builder and the meter's boot loader only.
//
//   8-byte header (modes 0, 2, 3)          6-byte header (mode 1, front panel)
//   [0]    0xAB marker                     [0]    0xAB marker
//   [1..4] flash address, little-endian    [1..2] flash address, little-endian
//   [5..6] sum of payload bytes mod 2^16   [3..4] sum of payload bytes mod 2^16
//   [7]    XOR of payload bytes            [5]    XOR of payload bytes
//
// A block whose checksums don't match its payload, or whose address is not the one the
// boot loader expects next, is refused. Pure functions.
#include <cstdint>
#include <optional>

#include "link/block_walk.h"

struct BlockHeader {
    uint32_t address;
    uint16_t sum;
    uint8_t xorByte;
};

// Writes the header for `payload` (target.payload bytes) at `address` into `out`.
void EncodeBlockHeader(const FlashTarget& target, uint32_t address, const uint8_t* payload,
                       uint8_t* out);

// Reads the header of a whole block (target.BlockLength() bytes); nullopt without marker.
std::optional<BlockHeader> DecodeBlockHeader(const FlashTarget& target, const uint8_t* block);

// True when the checksums in `header` match the payload behind it.
bool PayloadMatches(const FlashTarget& target, const BlockHeader& header, const uint8_t* payload);
