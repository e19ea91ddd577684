// libFuzzer target: an arbitrary file as a firmware package. Every read the updater makes of a
// package runs on it (header, directory lookups, image loads, package facts, header checks,
// the block walk), and so does the package tool's inspection of the same bytes. Any crash,
// out-of-bounds access, undefined behaviour, leak or hang is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/block_walk.h"
#include "link/flash_targets.h"
#include "package/header_check.h"
#include "package/image_sequencer.h"
#include "package/package_reader.h"
#include "state/updater_state.h"
#include "tools/package_report.h"

namespace {

std::string s_path;

void RemoveScratchFile() {
    unlink(s_path.c_str());
}

// One scratch file per fuzzing process, rewritten for every input: the reader takes paths.
const char* ScratchFile(const uint8_t* data, size_t size) {
    if (s_path.empty()) {
        char pattern[] = "/tmp/tessal-fuzz-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        s_path = pattern;
        std::atexit(RemoveScratchFile);
    }
    int fd = open(s_path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) std::abort();
        done += static_cast<size_t>(wrote);
    }
    close(fd);
    return s_path.c_str();
}

// The meter of the virtual meter's defaults; the input's size picks its mode.
void IdentifyMeter(size_t size) {
    g_usbVid = "0x5453";
    g_usbPid = "0x4D31";
    g_meterVersion[kSecondController] = "05";
    g_meterVersion[kFrontPanel] = "01";
    g_meterVersion[kMainController] = g_meterVersion[kBootArea] = "01.20";
    g_meterMode = size % 2 ? "update" : "";
    g_logText.Empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = ScratchFile(data, size);
    IdentifyMeter(size);

    PackageHeader header;
    ReadPackageHeader(path, &header);
    DirectoryEntry entry;
    for (int n : {0, 1, 2, 3, 5, INT_MAX}) ReadDirectoryEntry(path, &entry, n);

    for (int slot = 1; slot <= kImageSlots; ++slot) {
        int32_t length = 0;
        if (LoadImage(path, slot, &length) != 0) continue;
        if (length < 0 || length > kImageBufSize) std::abort();
        CheckImageHeader(static_cast<signed char>(SlotTarget(slot)));
        for (const FlashTarget& target : kFlashTargets) {
            BlockCount(target, length);
            FirstUnmarkedBlock(target, g_imageBuf, length);
        }
    }
    CheckImageHeader(-1);
    CheckImageHeader(4);
    ReadPackageFacts(path, 1);
    ReadPackageFacts(path, 2);

    FormatReport(InspectPackage(data, size));
    return 0;
}
