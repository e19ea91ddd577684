/*
 * Keeps at most one package copy in s_held. HeldPackage fills it and clears it again only if it
 * filled it, and PackageBytesOf shares that copy for a matching path, else reads a fresh one.
 */
#include "package/package_snapshot.h"

#include "platform/whole_file.h"

namespace {

struct Held {
    std::string path;
    PackageBytes bytes;
};
Held s_held;

PackageBytes ReadPackage(const char* path) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    std::string error;
    if (!path || !ReadWholeFile(path, kLargestPackageBytes, bytes.get(), &error)) return nullptr;
    return bytes;
}

}  // namespace

PackageBytes PackageBytesOf(const char* path) {
    if (s_held.bytes && path && s_held.path == path) return s_held.bytes;
    return ReadPackage(path);
}

HeldPackage::HeldPackage(const char* path) {
    // Cleared first, so a failed read leaves nothing of an earlier package held.
    s_held = {};
    PackageBytes bytes = ReadPackage(path);
    if (!bytes) return;
    s_held = {path, std::move(bytes)};
    taken_ = true;
}

HeldPackage::~HeldPackage() {
    if (taken_) s_held = {};
}

bool PackageReadable(const std::string& path, std::string* why) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, kLargestPackageBytes, &bytes, why)) return false;
    // An empty file reads successfully, so it is refused here with its own reason.
    if (!bytes.empty()) return true;
    *why = "empty";
    return false;
}
