#pragma once
// Builds firmware images and packages in the meter's format, with the virtual meter's block
// layout (sim/block_header.h). The package tool and every test fixture use this one code.
//
// Package: 516-byte header (512 bytes, then entryCount, little-endian int32), entryCount
// 520-byte directory entries (offset, size, 512-byte NUL-terminated text), then the images.
// Image: 70-byte header stored scrambled (non-zero bytes XOR 0xA7), then blocks of H + P bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "link/flash_targets.h"
#include "package/package_format.h"

using Bytes = std::vector<uint8_t>;

// The numbers of the format, under the names the builder's users know them by; the reader's
// definition is the one source.
constexpr int kImageHeaderSize = pak::kImageHeaderLength;
constexpr uint8_t kHeaderMask = pak::kHeaderMask;
constexpr uint8_t kImageMagic = pak::kMagic;
constexpr int kPackageHeaderSize = pak::kHeaderLength;
constexpr int kDirectoryEntrySize = pak::kEntryLength;

struct ImageRecipe {
    int targetMode = kMainController;
    std::string vid = "0x5453";     // up to 10 bytes; exactly 10 leaves no NUL
    std::string pid = "0x4D31";     // up to 10 bytes
    std::string blank;              // up to 40 bytes; must be empty for a valid image
    std::string version = "01.20";  // up to 8 bytes
    uint8_t magic = kImageMagic;
    Bytes firmware;  // raw firmware, split into block payloads
    // Padding of the last payload when the firmware does not fill it.
    uint8_t fill = 0xFF;
};

// The plain 70-byte header of `recipe` (fields cut to their widths).
Bytes PlainImageHeader(const ImageRecipe& recipe);

// Header (scrambled) followed by the firmware in whole blocks with block headers for the
// target's addresses. An empty firmware gives a header-only image of 70 bytes.
Bytes BuildImage(const ImageRecipe& recipe);

// The firmware payloads a target receives for `recipe`, block by block, as one byte run.
Bytes ExpectedFlash(const ImageRecipe& recipe);

struct PackageEntry {
    Bytes image;
    std::string text;  // the directory entry's text
};

// A well-formed package of the entries, images placed one after another behind the directory.
Bytes BuildPackage(const std::vector<PackageEntry>& entries);

// The usual package of the meter: image 1 for the main controller (mode 2), image 2 for the
// second controller (mode 0), built from `main` and `second` firmware.
Bytes BuildStandardPackage(const ImageRecipe& main, const ImageRecipe& second);

// Where the entry count and directory entry k (1-based: offset, then size, then text) stand.
constexpr size_t kEntryCountAt = pak::kEntryCountAt;
constexpr size_t EntryAt(int k) {
    return kPackageHeaderSize + kDirectoryEntrySize * static_cast<size_t>(k - 1);
}
// Overwrites the 4 bytes at `at` with `value`, little-endian: for damaging a package on purpose.
void PatchLe32(Bytes& bytes, size_t at, uint32_t value);

bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error);
// Reads a regular file of at most the largest usable package's size; anything else is refused
// with "cannot read PATH: reason".
bool ReadFile(const std::string& path, Bytes* bytes, std::string* error);
