/*
 * Computes the block walk from an image size and a target layout, with no image access except the
 * marker check.
 */
#include "package/block_walk.h"

#include "package/package_format.h"

int32_t BlockCount(const FlashTargetLayout& target, int32_t imageSize) {
    // k counts while 70 + k·L + 1 < imageSize, that is k·L < imageSize − 71.
    const int64_t room = int64_t{imageSize} - (pak::kImageHeaderLength + 1);
    if (room <= 0) return 0;
    // Rounds the room after the header up to whole blocks: with imageSize 171 and L 50, room is
    // 100 and the count is 2.
    return static_cast<int32_t>((room + target.BlockLength() - 1) / target.BlockLength());
}

uint32_t BlockAddress(const FlashTargetLayout& target, int32_t k) {
    return target.start + static_cast<uint32_t>(k) * static_cast<uint32_t>(target.payload);
}

int32_t FirstUnmarkedBlock(const FlashTargetLayout& target, const uint8_t* image,
                           int32_t imageSize) {
    const int32_t count = BlockCount(target, imageSize);
    for (int32_t k = 0; k < count; ++k) {
        // By the count rule, at + 1 stays below imageSize, so this read is inside the image.
        const int64_t at = pak::kImageHeaderLength + int64_t{k} * target.BlockLength();
        if (image[at] != kBlockMarkerByte) return k;
    }
    return -1;
}
