#pragma once
// The meter's four flash targets, indexed by target mode: the erase command (exact bytes),
// where block 0 lands, how an image is cut into blocks, which bits of the 4-byte status word
// report success, how much flash lies behind the start, and the boot loader's order. The boot
// loader fixes these numbers; the flash protocol, the virtual meter, the package tools and the
// tests all read them here, so a change to a target is an edit of this table alone.
//
// Of the sizes, only those marked as the chip's are known: the second controller is an LPC2103,
// 32 KiB of flash of which its boot loader keeps 0x2000. The others are the virtual meter's
// model of the meter and may be wrong about a real one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Where a target's capacity comes from. An image too large for the chip may be refused before
// its target is erased, since the meter would refuse a block halfway and leave the target
// half-written; a size the virtual meter only models must not stop an image a real meter
// takes, so there the meter decides.
enum class CapacityOrigin : uint8_t {
    kChip,          // the chip's flash, less what its boot loader keeps
    kVirtualMeter,  // the virtual meter's model only
};

// The target modes: how the boot loader, the image header and the meter's version field
// number the targets.
enum TargetMode : int {
    kSecondController = 0,  // LPC2103
    kFrontPanel = 1,
    kMainController = 2,  // LPC2148
    kBootArea = 3,
};
inline constexpr int kTargetCount = 4;

struct FlashTarget {
    int mode;                       // its TargetMode, also its index in kFlashTargets
    std::string_view eraseCommand;  // sent byte for byte; only mode 0's has no line feed
    uint32_t start;                 // A: flash address of block 0
    uint32_t payload;               // P: payload bytes per block
    uint32_t header;                // H: block header bytes in front of the payload
    uint32_t programBit;            // set in the answer to a programmed block
    uint32_t eraseBit;              // set in the answer to a successful erase
    uint32_t capacity;              // bytes of flash behind `start`
    CapacityOrigin capacityOrigin;
    // The boot loader takes the block for `start` after all others: it holds the vector
    // table, and an interrupted run must not leave a valid one behind.
    bool firstBlockLast;

    constexpr uint32_t BlockLength() const { return payload + header; }
};

inline constexpr std::array<FlashTarget, kTargetCount> kFlashTargets = {{
    {kSecondController, std::string_view("erase_am", 8), 0x2000, 256, 8, 0x2, 0x1, 0x6000,
     CapacityOrigin::kChip, false},
    {kFrontPanel, std::string_view("erase_p\n", 8), 0xEE00, 32, 6, 0x20, 0x10, 0x1200,
     CapacityOrigin::kVirtualMeter, false},
    {kMainController, std::string_view("erase_m0917\n", 12), 0x10000, 256, 8, 0x200, 0x100,
     0x3E0000, CapacityOrigin::kVirtualMeter, true},
    {kBootArea, std::string_view("erase_m0606\n", 12), 0x6000, 256, 8, 0x200, 0x100, 0xA000,
     CapacityOrigin::kVirtualMeter, false},
}};

static_assert(
    [] {
        for (int mode = 0; mode < kTargetCount; ++mode)
            if (kFlashTargets[static_cast<size_t>(mode)].mode != mode) return false;
        return true;
    }(),
    "kFlashTargets is indexed by target mode");

// nullptr for a mode the meter doesn't have, negative ones included.
inline const FlashTarget* FlashTargetFor(int mode) {
    return mode >= 0 && mode < kTargetCount ? &kFlashTargets[static_cast<size_t>(mode)] : nullptr;
}
