#pragma once
// The package the user chose, as one private copy. The session holds it from the moment the
// file is chosen to its end: the package facts, the checks, the confirmation and both
// programming ops all read this copy, so what the user confirmed is what gets programmed even
// when the file on disk is replaced or rewritten in between. Outside a hold, every reader
// operation takes a copy of its own for that operation only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "package/package_format.h"
#include "state/updater_state.h"

// The largest package the updater can use: its header, the directory up to the entry of the
// highest image slot and an image for every slot, each as large as g_imageBuf. Anything larger
// is refused unread.
constexpr size_t kLargestPackageBytes = pak::kHeaderLength + pak::kImageSlots * pak::kEntryLength +
                                        pak::kImageSlots * static_cast<size_t>(kImageBufSize);

using PackageBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The bytes of the package at `path`: the held copy when one is held for that path, else a
// fresh copy of the file. nullptr when the file can't be taken: missing, not a regular file,
// larger than kLargestPackageBytes, or changed while it was read.
PackageBytes PackageBytesOf(const char* path);

// Whether the file at `path` can be taken as a package at all: it is read once as
// PackageBytesOf() would read it, and must not be empty. When it can't, `why` says why in a few
// words ("not a regular file", "No such file or directory", "empty"). Whether it holds valid
// images is for the package reader to say.
bool PackageReadable(const std::string& path, std::string* why);

// Holds one copy of the package at `path` for as long as it lives (one at a time).
class HeldPackage {
  public:
    explicit HeldPackage(const char* path);
    ~HeldPackage();
    HeldPackage(const HeldPackage&) = delete;
    HeldPackage& operator=(const HeldPackage&) = delete;

    // False when the file could not be taken; nothing is held then.
    bool Taken() const { return taken_; }

  private:
    bool taken_ = false;
};
