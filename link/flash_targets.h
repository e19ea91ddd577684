#pragma once
// The meter's flash targets as the tool addresses them, indexed by target mode: the erase
// command (exact bytes), where block 0 lands, how the image is cut into blocks and which bits
// of the 4-byte status word report success. The boot loader fixes these numbers; the link
// keeps its own copy so that it never depends on the virtual meter.
#include <cstdint>
#include <string_view>

struct FlashTargetLayout {
    std::string_view eraseCommand;  // sent byte for byte; only mode 0's has no line feed
    uint32_t start;                 // A: flash address of block 0
    int32_t payload;                // P: payload bytes per block
    int32_t header;                 // H: block header bytes in front of the payload
    uint32_t programBit;            // set in the answer to a programmed block
    uint32_t eraseBit;              // set in the answer to a successful erase
    // The boot loader takes the block for `start` after all others: it holds the vector
    // table, and an interrupted run must not leave a valid one behind.
    bool firstBlockLast;

    int32_t BlockLength() const { return payload + header; }
};

// Modes: 0 second controller, 1 front panel, 2 main controller, 3 boot area.
inline constexpr FlashTargetLayout kFlashTargetLayouts[4] = {
    {std::string_view("erase_am", 8), 0x2000, 256, 8, 0x2, 0x1, false},
    {std::string_view("erase_p\n", 8), 0xEE00, 32, 6, 0x20, 0x10, false},
    {std::string_view("erase_m0917\n", 12), 0x10000, 256, 8, 0x200, 0x100, true},
    {std::string_view("erase_m0606\n", 12), 0x6000, 256, 8, 0x200, 0x100, false},
};

// nullptr for a mode outside 0..3, negative ones included.
inline const FlashTargetLayout* FlashTargetLayoutFor(int mode) {
    return mode >= 0 && mode < 4 ? &kFlashTargetLayouts[mode] : nullptr;
}
