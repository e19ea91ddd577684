#pragma once
// The layout of a firmware package and of the image header, and the pure decoding of both.
// No file access here: the reader (package_reader.h) fetches the bytes, the header check and
// the package tool interpret them with these functions.
//
// Package, integers little-endian:
//   0                      516 bytes  PackageHeader: 512 bytes not interpreted, int32 entryCount
//   516 + 520·(k − 1)      520 bytes  DirectoryEntry k: uint32 offset, uint32 size, 512-byte text
//   offset of an entry     size bytes the image: 70-byte ImageHeader, then the image data
// Entry k holds image slot k. Slots 1..kImageSlots can be programmed; a later entry is never
// read.
//
// ImageHeader, stored scrambled: every non-zero byte XOR 0xA7, zero stays zero.
//   0 magic 0xAE | 1 targetMode | 2 vidText[10] | 12 pidText[10] | 22 blankText[40] |
//   62 versionText[8]
// A text field's value is its bytes up to the first NUL, or all of them when it holds none.
#include <cstdint>

#include "link/block_walk.h"
#include "platform/cstring.h"

namespace pak {
constexpr int kHeaderLength = 516;
constexpr int kEntryCountAt = 512;
constexpr int kEntryLength = 520;
constexpr int kEntryOffsetAt = 0;
constexpr int kEntrySizeAt = 4;
constexpr int kEntryTextAt = 8;
constexpr int kEntryTextLength = 512;
constexpr int kImageSlots = 4;

// The flash protocol streams the header with the image, so its length belongs to the walk.
using ::kImageHeaderLength;
constexpr uint8_t kHeaderMask = 0xA7;
constexpr uint8_t kMagic = 0xAE;
constexpr int kMagicAt = 0;
constexpr int kTargetModeAt = 1;

struct TextField {
    int at;
    int width;
};
constexpr TextField kVidText{2, 10};
constexpr TextField kPidText{12, 10};
constexpr TextField kBlankText{22, 40};
constexpr TextField kVersionText{62, 8};
}  // namespace pak

struct PackageHeader {
    uint8_t bytes[pak::kHeaderLength];
};

struct DirectoryEntry {
    uint8_t bytes[pak::kEntryLength];
};

int32_t EntryCount(const PackageHeader& header);
uint32_t EntryOffset(const DirectoryEntry& entry);
uint32_t EntrySize(const DirectoryEntry& entry);
// The entry's text up to its first NUL (at most 512 bytes).
CString EntryText(const DirectoryEntry& entry);

// The value of a fixed-width text field of a plain image header.
CString HeaderText(const uint8_t* plainHeader, pak::TextField field);

// Scrambles or descrambles `count` header bytes in place; applying it twice restores them.
void FlipHeaderMask(uint8_t* header, int count = pak::kImageHeaderLength);

// The fields of a plain image header, each text taken by its value.
struct ImageHeaderFields {
    uint8_t magic;
    uint8_t targetMode;
    CString vid;
    CString pid;
    CString blank;
    CString version;
};
ImageHeaderFields DecodeImageHeader(const uint8_t* plainHeader);
