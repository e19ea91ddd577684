/*
 * Decodes package and image-header fields from raw bytes. Integers are read little-endian at fixed
 * offsets, text fields end at their first NUL or at their width, and the header mask is flipped in
 * place.
 */
#include "package/package_format.h"

#include "platform/little_endian.h"

namespace {

// Bytes up to the first NUL within `width`: a full-width field has no terminator of its own.
CString FieldValue(const uint8_t* field, int width) {
    int length = 0;
    while (length < width && field[length] != 0) ++length;
    return CString(reinterpret_cast<const char*>(field), length);
}

}  // namespace

int32_t EntryCount(const PackageHeader& header) {
    // A stored count above INT32_MAX turns negative, which LookUpEntry takes as no entries.
    return static_cast<int32_t>(little_endian::Read(header.bytes + pak::kEntryCountAt));
}

uint32_t EntryOffset(const DirectoryEntry& entry) {
    return little_endian::Read(entry.bytes + pak::kEntryOffsetAt);
}

uint32_t EntrySize(const DirectoryEntry& entry) {
    return little_endian::Read(entry.bytes + pak::kEntrySizeAt);
}

CString EntryText(const DirectoryEntry& entry) {
    return FieldValue(entry.bytes + pak::kEntryTextAt, pak::kEntryTextLength);
}

CString HeaderText(const uint8_t* plainHeader, pak::TextField field) {
    return FieldValue(plainHeader + field.at, field.width);
}

void FlipHeaderMask(uint8_t* header, int count) {
    for (int i = 0; i < count; ++i)
        if (header[i] != 0) header[i] ^= pak::kHeaderMask;
}

ImageHeaderFields DecodeImageHeader(const uint8_t* plainHeader) {
    // plainHeader must already be descrambled; magic and target mode are taken as raw bytes.
    return {plainHeader[pak::kMagicAt],
            plainHeader[pak::kTargetModeAt],
            HeaderText(plainHeader, pak::kVidText),
            HeaderText(plainHeader, pak::kPidText),
            HeaderText(plainHeader, pak::kBlankText),
            HeaderText(plainHeader, pak::kVersionText)};
}
