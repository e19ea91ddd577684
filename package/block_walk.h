#pragma once
// The block walk of the flash protocol, as data and pure functions: which blocks of an image
// go to a target, and whether each starts with the 0xAB marker. The programming op looks at
// the whole walk before anything is erased; the package tool reports it.
//
// An image is its 70-byte header followed by blocks of L = H + P bytes (H header bytes, P
// payload bytes). Block k starts at image offset 70 + k·L, belongs to flash address A + k·P,
// and is sent when 70 + k·L + 1 < imageSize, so a final block needs 2 of its bytes inside the
// image.
#include <cstdint>

struct BlockLayout {
    int mode;
    uint32_t start;   // A
    int32_t payload;  // P
    int32_t header;   // H
    int32_t Length() const { return payload + header; }
};

// The layout of target `mode`, nullptr outside 0..3.
const BlockLayout* BlockLayoutFor(int mode);

constexpr uint8_t kBlockMarkerByte = 0xAB;
constexpr int kMainControllerMode = 2;  // its first block is held back and sent last

// How many blocks the walk sends for an image of `imageSize` bytes.
int32_t BlockCount(const BlockLayout& layout, int32_t imageSize);

uint32_t BlockAddress(const BlockLayout& layout, int32_t k);

// The first block of the walk whose first byte is not the marker, or -1 when all carry it.
// Reads only bytes below imageSize.
int32_t FirstUnmarkedBlock(const BlockLayout& layout, const uint8_t* image, int32_t imageSize);
