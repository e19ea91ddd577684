/*
 * Turns a target's block length, payload and start into the walk over an image. BlockCount alone
 * decides how many blocks there are, so FlashBytes, TooLargeForTheChip and FirstUnmarkedBlock
 * always agree with the blocks the walk sends.
 */
#include "link/block_walk.h"

int32_t BlockCount(const FlashTarget& target, int32_t imageSize) {
    // k counts while 70 + k·L + 1 < imageSize, that is k·L < imageSize − 71.
    const int64_t room = int64_t{imageSize} - (kImageHeaderLength + 1);
    if (room <= 0) return 0;
    const int64_t length = target.BlockLength();
    // Rounds up, so a final partial block still counts. With L = 264 and imageSize 600, room is
    // 529 and (529 + 263) / 264 gives 3 blocks, the last at offset 598.
    return static_cast<int32_t>((room + length - 1) / length);
}

int64_t BlockOffset(const FlashTarget& target, int64_t k) {
    return kImageHeaderLength + k * int64_t{target.BlockLength()};
}

uint32_t BlockAddress(const FlashTarget& target, int32_t k) {
    return target.start + static_cast<uint32_t>(k) * target.payload;
}

int64_t FlashBytes(const FlashTarget& target, int32_t imageSize) {
    return int64_t{BlockCount(target, imageSize)} * target.payload;
}

bool TooLargeForTheChip(const FlashTarget& target, int32_t imageSize) {
    return target.capacityOrigin == CapacityOrigin::kChip &&
           FlashBytes(target, imageSize) > int64_t{target.capacity};
}

int32_t FirstUnmarkedBlock(const FlashTarget& target, const uint8_t* image, int32_t imageSize) {
    const int32_t count = BlockCount(target, imageSize);
    for (int32_t k = 0; k < count; ++k)
        if (image[BlockOffset(target, k)] != kBlockMarker) return k;
    return -1;
}
