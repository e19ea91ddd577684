/*
 * Builds the bytes of a firmware package for the tool and the tests. PlainImageHeader lays out the
 * header fields of an image, and BuildImage masks that header with FlipHeaderMask and then appends
 * one flash block per payload, each an encoded block header followed by its payload. BuildPackage
 * puts a banner, the entry count and a directory in front of the images. ExpectedFlash joins the
 * same padded payloads, which is the content the blocks carry to flash. The file helpers read and
 * write whole files and turn failures into error text.
 */
#include "tools/package_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "link/flash_targets.h"
#include "package/package_snapshot.h"
#include "platform/little_endian.h"
#include "platform/whole_file.h"
#include "sim/block_header.h"

namespace {

void PutText(Bytes& out, size_t at, size_t width, const std::string& text) {
    // Copies at most `width` bytes and adds no terminator; bytes past a shorter text keep what
    // they held, which is zero in the freshly made buffers here.
    std::copy_n(text.begin(), std::min(width, text.size()), out.begin() + static_cast<long>(at));
}

void PutText(Bytes& out, pak::TextField field, const std::string& text) {
    PutText(out, static_cast<size_t>(field.at), static_cast<size_t>(field.width), text);
}

// The firmware cut into whole payloads, the last one padded.
std::vector<Bytes> Payloads(const ImageRecipe& recipe, const FlashTarget& target) {
    std::vector<Bytes> payloads;
    // An empty firmware gives no payloads. For example, with a 256-byte payload, 600 bytes give
    // three payloads, the last holding 88 firmware bytes and 168 fill bytes.
    for (size_t at = 0; at < recipe.firmware.size(); at += target.payload) {
        Bytes payload(target.payload, recipe.fill);
        size_t take = std::min<size_t>(target.payload, recipe.firmware.size() - at);
        std::copy_n(recipe.firmware.begin() + static_cast<long>(at), take, payload.begin());
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

const FlashTarget& TargetOf(const ImageRecipe& recipe) {
    const FlashTarget* target = FlashTargetFor(recipe.targetMode);
    // A wrong target still gets blocks to test with.
    return target ? *target : kFlashTargets[kMainController];
}

}  // namespace

Bytes PlainImageHeader(const ImageRecipe& recipe) {
    // The header starts as zeros, so every text byte beyond its text's length is a NUL before
    // masking.
    Bytes header(kImageHeaderSize, 0);
    header[pak::kMagicAt] = recipe.magic;
    header[pak::kTargetModeAt] = static_cast<uint8_t>(recipe.targetMode);
    PutText(header, pak::kVidText, recipe.vid);
    PutText(header, pak::kPidText, recipe.pid);
    PutText(header, pak::kBlankText, recipe.blank);
    PutText(header, pak::kVersionText, recipe.version);
    return header;
}

Bytes BuildImage(const ImageRecipe& recipe) {
    Bytes image = PlainImageHeader(recipe);
    // At this point the image holds only the header, so the mask covers the header and none of the
    // blocks added below.
    FlipHeaderMask(image.data());
    const FlashTarget& target = TargetOf(recipe);
    // Block addresses start at the target's start and step by one payload: start, start + payload,
    // and so on.
    uint32_t address = target.start;
    for (const Bytes& payload : Payloads(recipe, target)) {
        Bytes block(target.BlockLength());
        // The block header is encoded from the block's address and payload, and the payload then
        // goes right after the target's header bytes.
        EncodeBlockHeader(target, address, payload.data(), block.data());
        std::copy(payload.begin(), payload.end(), block.begin() + target.header);
        image.insert(image.end(), block.begin(), block.end());
        address += target.payload;
    }
    return image;
}

// Uses the same target fallback and padding as BuildImage, so the result matches what the blocks
// write, fill bytes included.
Bytes ExpectedFlash(const ImageRecipe& recipe) {
    Bytes flash;
    for (const Bytes& payload : Payloads(recipe, TargetOf(recipe)))
        flash.insert(flash.end(), payload.begin(), payload.end());
    return flash;
}

Bytes BuildPackage(const std::vector<PackageEntry>& entries) {
    // The first image starts right after the package header and one directory entry per image.
    size_t directoryEnd = kPackageHeaderSize + kDirectoryEntrySize * entries.size();
    Bytes package(directoryEnd, 0);
    const char* banner = "Tessal firmware package";
    std::copy_n(banner, std::strlen(banner), package.begin());
    little_endian::Write(package.data() + pak::kEntryCountAt,
                         static_cast<uint32_t>(entries.size()));
    size_t offset = directoryEnd;
    // Offsets add up in entry order, the same order in which the loop below appends the images.
    for (size_t k = 0; k < entries.size(); ++k) {
        size_t at = kPackageHeaderSize + kDirectoryEntrySize * k;
        little_endian::Write(package.data() + at + pak::kEntryOffsetAt,
                             static_cast<uint32_t>(offset));
        little_endian::Write(package.data() + at + pak::kEntrySizeAt,
                             static_cast<uint32_t>(entries[k].image.size()));
        // One byte short of the field, so that the text always ends in a NUL.
        PutText(package, at + pak::kEntryTextAt, pak::kEntryTextLength - 1, entries[k].text);
        offset += entries[k].image.size();
    }
    for (const PackageEntry& entry : entries)
        package.insert(package.end(), entry.image.begin(), entry.image.end());
    return package;
}

// The main controller first and the second controller after it, the order the usage text gives for
// images 1 and 2.
Bytes BuildStandardPackage(const ImageRecipe& main, const ImageRecipe& second) {
    return BuildPackage(
        {{BuildImage(main), "main controller"}, {BuildImage(second), "second controller"}});
}

void PatchLe32(Bytes& bytes, size_t at, uint32_t value) {
    little_endian::Write(bytes.data() + at, value);
}

bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error) {
    // trunc empties an existing file first, so a failed write can leave it shorter than before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The state is checked after close, so a failed open, write or flush is reported here.
    if (!out) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadFile(const std::string& path, Bytes* bytes, std::string* error) {
    std::string why;
    // Reading is capped at kLargestPackageBytes; Build reads firmware files through this as well,
    // so the same cap holds for them.
    if (!ReadWholeFile(path, kLargestPackageBytes, bytes, &why)) {
        *error = "cannot read " + path + ": " + why;
        return false;
    }
    return true;
}
