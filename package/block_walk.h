#pragma once
// The block walk of the flash protocol as pure functions: which blocks of an image go to a
// target, and whether each starts with the 0xAB marker. The programming op looks at the whole
// walk before anything is erased; the package tool reports it.
//
// An image is its 70-byte header followed by blocks of L = H + P bytes (link/flash_targets.h).
// Block k starts at image offset 70 + k·L, belongs to flash address A + k·P, and is sent when
// 70 + k·L + 1 < imageSize, so a final block needs 2 of its bytes inside the image.
#include <cstdint>

#include "link/flash_targets.h"

constexpr uint8_t kBlockMarkerByte = 0xAB;

// How many blocks the walk sends for an image of `imageSize` bytes.
int32_t BlockCount(const FlashTargetLayout& target, int32_t imageSize);

uint32_t BlockAddress(const FlashTargetLayout& target, int32_t k);

// The first block of the walk whose first byte is not the marker, or -1 when all carry it.
// Reads only bytes below imageSize.
int32_t FirstUnmarkedBlock(const FlashTargetLayout& target, const uint8_t* image,
                           int32_t imageSize);
