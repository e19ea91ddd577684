#pragma once
// The meter's four flash targets, as data. Shared by the virtual meter, the package builder
// and the tests; the program's own flash protocol keeps its copy of the numbers it sends.
#include <array>
#include <cstdint>
#include <string_view>

struct FlashTarget {
    int mode;
    std::string_view eraseCommand;  // exact bytes, line feed included where it is sent
    uint32_t start;
    uint32_t payload;  // P
    uint32_t header;   // H
    uint32_t programBit;
    uint32_t eraseBit;
    uint32_t capacity;  // bytes of flash behind `start`
    uint32_t BlockLength() const { return payload + header; }
};

inline constexpr std::array<FlashTarget, 4> kFlashTargets = {{
    {0, std::string_view("erase_am", 8), 0x2000, 256, 8, 0x2, 0x1, 0x6000},
    {1, std::string_view("erase_p\n", 8), 0xEE00, 32, 6, 0x20, 0x10, 0x1200},
    {2, std::string_view("erase_m0917\n", 12), 0x10000, 256, 8, 0x200, 0x100, 0x3E0000},
    {3, std::string_view("erase_m0606\n", 12), 0x6000, 256, 8, 0x200, 0x100, 0xA000},
}};

inline const FlashTarget* FlashTargetFor(int mode) {
    return mode >= 0 && mode < 4 ? &kFlashTargets[static_cast<size_t>(mode)] : nullptr;
}
