#pragma once
// The block walk of the flash protocol as pure functions: which blocks of an image go to a
// target, where each starts, whether each starts with the marker and whether they fit the
// chip. The programmer sends this walk, the programming op checks all of it before anything
// is erased, the virtual meter expects its marker and the package tool reports it.
//
// An image is its 70-byte header followed by blocks of L = H + P bytes (link/flash_targets.h).
// Block k starts at image offset 70 + k·L, belongs to flash address A + k·P, and is sent when
// 70 + k·L + 1 < imageSize, so a final block needs 2 of its bytes inside the image.
#include <cstdint>

#include "link/flash_targets.h"

// The image header in front of the first block (its fields: package/package_format.h).
inline constexpr int kImageHeaderLength = 70;
// The first byte of every block the boot loader accepts.
inline constexpr uint8_t kBlockMarker = 0xAB;

// How many blocks the walk sends for an image of `imageSize` bytes.
int32_t BlockCount(const FlashTarget& target, int32_t imageSize);

// Where block k starts in the image.
int64_t BlockOffset(const FlashTarget& target, int64_t k);

uint32_t BlockAddress(const FlashTarget& target, int32_t k);

// The flash the walk fills for an image of `imageSize` bytes: a whole payload for every block
// it sends, the last one too, however little of it the image holds.
int64_t FlashBytes(const FlashTarget& target, int32_t imageSize);

// True when the image needs more flash than the target's chip has. Only a capacity that is the
// chip's decides; where it is the virtual meter's model this is never true: the meter decides.
bool TooLargeForTheChip(const FlashTarget& target, int32_t imageSize);

// The first block of the walk whose first byte is not the marker, or -1 when all carry it.
// Reads only bytes below imageSize.
int32_t FirstUnmarkedBlock(const FlashTarget& target, const uint8_t* image, int32_t imageSize);
