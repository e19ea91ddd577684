#include "package/package_reader.h"

#include <algorithm>
#include <cstring>

#include "package/package_snapshot.h"
#include "state/updater_state.h"

namespace {

// The package's bytes for one operation (package_snapshot.h), read like a file.
class PackageFile {
  public:
    explicit PackageFile(const char* path) : bytes_(PackageBytesOf(path)) {}

    bool IsOpen() const { return bytes_ != nullptr; }
    bool Seek(int64_t position) {
        if (position < 0) return false;
        position_ = position;
        return true;
    }
    // Bytes read; fewer than asked only at the end of the package.
    uint32_t Read(void* into, uint32_t count) {
        const int64_t size = static_cast<int64_t>(bytes_->size());
        const int64_t left = position_ < size ? size - position_ : 0;
        const uint32_t got = static_cast<uint32_t>(std::min<int64_t>(left, count));
        if (got > 0) std::memcpy(into, bytes_->data() + position_, got);
        position_ += got;
        return got;
    }

  private:
    PackageBytes bytes_;
    int64_t position_ = 0;
};

enum class Lookup { kNoFile, kNoEntry, kPartOfEntry, kWholeEntry };

Lookup LookUpEntry(const char* path, DirectoryEntry* entry, int n) {
    PackageFile file(path);
    if (!file.IsOpen()) return Lookup::kNoFile;
    PackageHeader header;
    std::memset(header.bytes, 0, sizeof header.bytes);  // a short file leaves a zero count
    if (file.Seek(0)) file.Read(header.bytes, sizeof header.bytes);
    int32_t count = EntryCount(header);
    if (count < 1 || n < 1) return Lookup::kNoEntry;

    // Entry after entry into the same record: an n past the directory ends on its last entry.
    int32_t last = std::min<int32_t>(n, count);
    if (!file.Seek(pak::kHeaderLength)) return Lookup::kPartOfEntry;
    for (int32_t k = 1; k <= last; ++k) {
        // Once the file has ended nothing more can arrive; the record keeps what it got.
        if (file.Read(entry->bytes, sizeof entry->bytes) < sizeof entry->bytes)
            return Lookup::kPartOfEntry;
    }
    return Lookup::kWholeEntry;
}

// How far g_imageBuf may still hold bytes of an earlier image. Unknown at first, so the first
// load clears the whole rest of the buffer.
int32_t s_imageBufFilled = kImageBufSize;

void ClearBehind(int32_t length) {
    if (s_imageBufFilled > length)
        std::memset(g_imageBuf + length, 0, static_cast<size_t>(s_imageBufFilled - length));
    s_imageBufFilled = length;
}

}  // namespace

int ReadPackageHeader(const char* path, PackageHeader* header) {
    PackageFile file(path);
    if (!file.IsOpen()) return 1;
    std::memset(header->bytes, 0, sizeof header->bytes);
    if (file.Seek(0)) file.Read(header->bytes, sizeof header->bytes);
    return 0;
}

int ReadDirectoryEntry(const char* path, DirectoryEntry* entry, int n) {
    return LookUpEntry(path, entry, n) == Lookup::kNoFile ? 1 : 0;
}

int LoadImage(const char* path, int n, int32_t* imageLength) {
    *imageLength = 0;
    DirectoryEntry entry;
    if (LookUpEntry(path, &entry, n) != Lookup::kWholeEntry) return 1;
    const uint32_t offset = EntryOffset(entry);
    const uint32_t size = EntrySize(entry);
    if (size > static_cast<uint32_t>(kImageBufSize)) return 1;

    PackageFile file(path);
    if (!file.IsOpen()) return 1;
    if (size > 0) {
        // The image's last byte must be there before the buffer is touched: a truncated
        // package is refused whole, never half loaded.
        uint8_t lastByte = 0;
        if (!file.Seek(int64_t{offset} + size - 1) || file.Read(&lastByte, 1) != 1) return 1;
        if (!file.Seek(offset)) return 1;
        if (file.Read(g_imageBuf, size) != size) {
            // The file shrank between the two reads; what did arrive is not an image.
            s_imageBufFilled = std::max(s_imageBufFilled, static_cast<int32_t>(size));
            return 1;
        }
    }
    ClearBehind(static_cast<int32_t>(size));
    *imageLength = static_cast<int32_t>(size);
    return 0;
}

void DescrambleImageHeader() {
    FlipHeaderMask(g_imageBuf, pak::kImageHeaderLength);
}

int ReadPackageFacts(const char* path, int n) {
    if (n != 1 && n != 2) return 1;
    int32_t length = 0;
    if (LoadImage(path, n, &length) != 0) return 1;
    DescrambleImageHeader();
    g_packageInfo[n] = HeaderText(g_imageBuf, pak::kVersionText);
    g_packageInfo[3] = HeaderText(g_imageBuf, pak::kVidText);
    g_packageInfo[4] = HeaderText(g_imageBuf, pak::kPidText);
    return 0;
}
