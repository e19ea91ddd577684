#include "package/block_walk.h"

#include "package/package_format.h"

namespace {

// The meter's four flash targets as the programmer addresses them.
constexpr BlockLayout kLayouts[] = {
    {0, 0x2000, 256, 8},
    {1, 0xEE00, 32, 6},
    {2, 0x10000, 256, 8},
    {3, 0x6000, 256, 8},
};

}  // namespace

const BlockLayout* BlockLayoutFor(int mode) {
    return mode >= 0 && mode < 4 ? &kLayouts[mode] : nullptr;
}

int32_t BlockCount(const BlockLayout& layout, int32_t imageSize) {
    // k counts while 70 + k·L + 1 < imageSize, that is k·L < imageSize − 71.
    const int64_t room = int64_t{imageSize} - (pak::kImageHeaderLength + 1);
    if (room <= 0) return 0;
    return static_cast<int32_t>((room + layout.Length() - 1) / layout.Length());
}

uint32_t BlockAddress(const BlockLayout& layout, int32_t k) {
    return layout.start + static_cast<uint32_t>(k) * static_cast<uint32_t>(layout.payload);
}

int32_t FirstUnmarkedBlock(const BlockLayout& layout, const uint8_t* image, int32_t imageSize) {
    const int32_t count = BlockCount(layout, imageSize);
    for (int32_t k = 0; k < count; ++k)
        if (image[pak::kImageHeaderLength + int64_t{k} * layout.Length()] != kBlockMarkerByte)
            return k;
    return -1;
}
