#include "tools/package_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/block_walk.h"
#include "link/flash_targets.h"
#include "package/header_check.h"
#include "package/image_sequencer.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/crt_text.h"
#include "platform/memory_file.h"
#include "state/updater_state.h"

namespace {

// What the inspection finds, and which of the images the update programs it concerns (bit
// s − 1 for image s). Only the updater decides whether an image is refused; a finding explains
// a refusal when it concerns a refused image, and is a note otherwise.
struct Finding {
    unsigned images;
    std::string text;
};
constexpr unsigned kBothImages = 0x3;

// The directory entry the updater's reader takes for image `slot`: the last one when the
// directory has fewer.
int32_t EntryFor(int slot, int32_t entryCount) {
    return std::min<int32_t>(slot, entryCount);
}

unsigned ImagesUsing(int32_t entry, int32_t entryCount) {
    unsigned images = 0;
    for (int slot = 1; slot <= kUpdateSlots; ++slot)
        if (EntryFor(slot, entryCount) == entry) images |= 1u << (slot - 1);
    return images;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<size_t>(std::max(needed, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(text.size() - 1);
    return text;
}

// Header texts may hold any byte; the report shows them quoted and printable.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            out += Printf("\\x%02X", ch);
        }
    }
    return out + "\"";
}

std::string Text(const CString& text) {
    return std::string(text.View());
}

// Header fields, magic, target and blocks of an image that lies whole inside the file.
void InspectImage(const uint8_t* image, InspectedEntry& entry, unsigned images,
                  std::vector<Finding>& findings, PackageReport& report) {
    const int n = entry.number;
    auto problem = [&](const std::string& text) {
        findings.push_back({images, Printf("entry %d: ", n) + text});
    };
    if (entry.size == 0) return problem("the image is empty");

    // What the updater's buffer holds: the image, zeros behind it.
    uint8_t header[pak::kImageHeaderLength] = {};
    std::memcpy(header, image, std::min<size_t>(entry.size, sizeof header));
    FlipHeaderMask(header);
    const ImageHeaderFields fields = DecodeImageHeader(header);
    entry.hasHeader = true;
    entry.magic = fields.magic;
    entry.targetMode = fields.targetMode;
    entry.vid = Text(fields.vid);
    entry.pid = Text(fields.pid);
    entry.blank = Text(fields.blank);
    entry.version = Text(fields.version);

    if (entry.size < static_cast<uint32_t>(pak::kImageHeaderLength))
        problem(Printf("the image of %u bytes is shorter than its %d-byte header", entry.size,
                       pak::kImageHeaderLength));
    if (fields.magic != pak::kMagic)
        return problem(Printf("bad magic 0x%02X, not 0xAE", fields.magic));

    const int slotTarget = SlotTarget(n);
    if (!FlashTargetFor(fields.targetMode)) {
        problem(Printf("target mode %d out of range 0..%d", fields.targetMode, kTargetCount - 1));
    } else if (slotTarget >= 0 && fields.targetMode != slotTarget) {
        problem(Printf("built for target %d (%s), but image %d goes to target %d (%s)",
                       fields.targetMode, TargetName(fields.targetMode), n, slotTarget,
                       TargetName(slotTarget)));
    }
    if (header[pak::kBlankText.at] != 0) problem("blank text not empty: " + Quoted(entry.blank));
    if (crt::atof(entry.version.c_str()) == 0.0)
        report.notes.push_back(
            Printf("entry %d: version %s reads as 0; a meter with any newer "
                   "version refuses it",
                   n, Quoted(entry.version).c_str()));

    // The blocks go out with the layout of the slot's target, whatever the header says.
    entry.programmedAs = slotTarget >= 0 ? slotTarget : fields.targetMode;
    const FlashTarget* target = FlashTargetFor(entry.programmedAs);
    if (!target) return;
    const int32_t size = static_cast<int32_t>(entry.size);
    entry.blocks = BlockCount(*target, size);
    entry.blockLength = target->BlockLength();
    const int32_t unmarked = FirstUnmarkedBlock(*target, image, size);
    if (unmarked >= 0)
        problem(Printf("block %d (address 0x%x) has no 0x%X marker", unmarked,
                       BlockAddress(*target, unmarked), kBlockMarker));
    if (entry.blocks == 0 && target->firstBlockLast)
        problem("no block: the main controller needs its first block");
    else if (entry.blocks == 0)
        problem(Printf("no block; programming it would only erase target %d", entry.programmedAs));
    // Only the second controller's size is the chip's; the other sizes are the virtual meter's
    // guess, and a guess must not refuse what a real meter may take.
    const int64_t flash = FlashBytes(*target, size);
    if (TooLargeForTheChip(*target, size))
        problem(Printf("needs %lld bytes of flash, but target %d (%s) has %u",
                       static_cast<long long>(flash), entry.programmedAs,
                       TargetName(entry.programmedAs), target->capacity));
    else if (images != 0 && entry.blocks > 0 &&
             target->capacityOrigin == CapacityOrigin::kVirtualMeter)
        report.notes.push_back(Printf(
            "entry %d: %lld bytes of flash for target %d (%s); the meter decides whether they fit",
            n, static_cast<long long>(flash), entry.programmedAs, TargetName(entry.programmedAs)));
    const int64_t data = int64_t{size} - pak::kImageHeaderLength;
    if (data > 0 && data % entry.blockLength != 0)
        report.notes.push_back(
            Printf("entry %d: the last block has %lld of its %d bytes; %s", n,
                   static_cast<long long>(data % entry.blockLength), entry.blockLength,
                   data % entry.blockLength == 1 ? "it is not sent" : "it is sent zero-filled"));
}

}  // namespace

const char* TargetName(int mode) {
    static const char* const kNames[kTargetCount] = {"second controller LPC2103", "front panel",
                                                     "main controller LPC2148", "boot area"};
    return FlashTargetFor(mode) ? kNames[mode] : "unknown target";
}

namespace {

// Restores the updater's state that judging a package borrows: the tool shares the updater's
// code, and with it its state.
class BorrowedState {
  public:
    BorrowedState()
        : vid_(g_usbVid),
          pid_(g_usbPid),
          mode_(g_meterMode),
          log_(g_logText),
          lastReply_(g_lastReply) {
        for (int i = 0; i < 6; ++i) info_[i] = g_packageInfo[i];
    }
    ~BorrowedState() {
        g_usbVid = vid_;
        g_usbPid = pid_;
        g_meterMode = mode_;
        g_logText = log_;
        g_lastReply = lastReply_;
        for (int i = 0; i < 6; ++i) g_packageInfo[i] = info_[i];
    }
    BorrowedState(const BorrowedState&) = delete;
    BorrowedState& operator=(const BorrowedState&) = delete;

  private:
    CString vid_, pid_, mode_, log_, lastReply_, info_[6];
};

// Why the update stops at image `slot` before it reaches the meter, "" when it does not: the
// updater's own reader, header check and block check on the package at `path`, for a meter
// whose VID and PID are the package's and that waits in its update mode (so that no version
// decides: those depend on the meter and are shown, not judged).
std::string UpdaterStopsAt(const char* path, int slot) {
    const int mode = SlotTarget(slot);
    int32_t length = 0;
    if (LoadImage(path, slot, &length) != 0) return Printf("image %d can not be loaded", slot);
    if (CheckImageHeader(static_cast<signed char>(mode)) == kHeaderRefused)
        return Printf("the header of image %d is refused for target %d (%s)", slot, mode,
                      TargetName(mode));
    const FlashTarget& target = *FlashTargetFor(mode);
    if (length == 0 || FirstUnmarkedBlock(target, g_imageBuf, length) >= 0 ||
        BlockCount(target, length) == 0)
        return Printf("the blocks of image %d are refused", slot);
    if (TooLargeForTheChip(target, length))
        return Printf("image %d does not fit target %d (%s)", slot, mode, TargetName(mode));
    return "";
}

// The update's steps before it touches the meter, on these bytes: the facts of images 1 and 2,
// then each image as its programming op loads and checks it. One reason per image it refuses.
std::vector<std::string> UpdaterVerdict(const uint8_t* bytes, size_t size,
                                        std::vector<Finding>& findings) {
    MemoryFile file(bytes, size);
    if (!file.Ok()) return {"the package could not be checked: " + file.Problem()};
    BorrowedState borrowed;
    const char* path = file.Path().c_str();
    std::vector<std::string> stops(kUpdateSlots);
    std::string ids[kUpdateSlots][2];
    for (int slot = 1; slot <= kUpdateSlots; ++slot) {
        if (ReadPackageFacts(path, slot) != 0) {
            stops[slot - 1] = Printf("image %d can not be loaded", slot);
            continue;
        }
        ids[slot - 1][0] = Text(g_packageInfo[3]);
        ids[slot - 1][1] = Text(g_packageInfo[4]);
    }
    if (!stops[0].empty() || !stops[1].empty()) return stops;
    // One meter has one VID and PID: images naming different ones are never both taken.
    if (ids[0][0] != ids[1][0] || ids[0][1] != ids[1][1])
        findings.push_back({kBothImages, "images 1 and 2 name different devices: vid " +
                                             Quoted(ids[0][0]) + " pid " + Quoted(ids[0][1]) +
                                             " against vid " + Quoted(ids[1][0]) + " pid " +
                                             Quoted(ids[1][1])});
    // The window compares the facts it read last with the meter's ids.
    g_usbVid = g_packageInfo[3];
    g_usbPid = g_packageInfo[4];
    g_meterMode = "update";
    for (int slot = 1; slot <= kUpdateSlots; ++slot) stops[slot - 1] = UpdaterStopsAt(path, slot);
    return stops;
}

}  // namespace

PackageReport InspectPackage(const uint8_t* bytes, size_t size) {
    PackageReport report;
    report.fileSize = size;
    std::vector<Finding> findings;
    PackageHeader header;
    std::memset(header.bytes, 0, sizeof header.bytes);
    std::memcpy(header.bytes, bytes, std::min(size, sizeof header.bytes));
    report.entryCount = EntryCount(header);
    const int32_t count = report.entryCount;
    if (count < 1)
        findings.push_back({kBothImages, Printf("no directory entries (entry count %d)", count)});

    const size_t wholeEntries =
        size > pak::kHeaderLength ? (size - pak::kHeaderLength) / pak::kEntryLength : 0;
    const size_t listed = std::min(static_cast<size_t>(std::max(count, 0)), wholeEntries);
    for (size_t k = 1; k <= listed; ++k) {
        DirectoryEntry directoryEntry;
        std::memcpy(directoryEntry.bytes, bytes + pak::kHeaderLength + (k - 1) * pak::kEntryLength,
                    sizeof directoryEntry.bytes);
        InspectedEntry entry;
        entry.number = static_cast<int>(k);
        entry.offset = EntryOffset(directoryEntry);
        entry.size = EntrySize(directoryEntry);
        entry.text = Text(EntryText(directoryEntry));
        const unsigned images = ImagesUsing(entry.number, count);
        const uint64_t end = uint64_t{entry.offset} + entry.size;
        if (entry.size > static_cast<uint32_t>(kImageBufSize)) {
            findings.push_back(
                {images,
                 Printf("entry %zu: the image of %u bytes is larger than the %d-byte image buffer",
                        k, entry.size, kImageBufSize)});
        } else if (end > size) {
            findings.push_back({images, Printf("entry %zu: the image ends at byte %llu, past the "
                                               "end of the file (%zu bytes)",
                                               k, static_cast<unsigned long long>(end), size)});
        } else {
            entry.inFile = true;
            InspectImage(bytes + entry.offset, entry, images, findings, report);
        }
        if (k > static_cast<size_t>(pak::kImageSlots))
            report.notes.push_back(Printf("entry %zu is never programmed", k));
        report.entries.push_back(std::move(entry));
    }
    if (count > 0 && static_cast<size_t>(count) > wholeEntries) {
        // The reader walks the directory from its start: every image whose entry lies at or
        // past the cut is lost.
        unsigned images = 0;
        for (int slot = 1; slot <= kUpdateSlots; ++slot)
            if (static_cast<size_t>(EntryFor(slot, count)) > wholeEntries)
                images |= 1u << (slot - 1);
        findings.push_back({images, Printf("the directory is cut short: the file ends inside "
                                           "entry %zu of %d",
                                           wholeEntries + 1, count)});
    }
    if (count == 1) {
        findings.push_back(
            {0x2,
             "only 1 entry: an update programs image 1 (main controller) and image 2 "
             "(second controller), and would take entry 1 for both"});
    }
    // The verdict is the updater's; the findings only say why.
    const std::vector<std::string> stops = UpdaterVerdict(bytes, size, findings);
    unsigned refused = 0;
    for (size_t i = 0; i < stops.size(); ++i)
        if (!stops[i].empty()) refused |= 1u << i;
    for (const Finding& finding : findings)
        (finding.images & refused ? report.problems : report.notes).push_back(finding.text);
    for (size_t i = 0; i < stops.size(); ++i) {
        const bool explained = std::any_of(findings.begin(), findings.end(),
                                           [&](const Finding& f) { return (f.images >> i) & 1u; });
        if (!stops[i].empty() && !explained) report.problems.push_back(stops[i]);
    }
    return report;
}

std::string FormatReport(const PackageReport& report) {
    std::string out = Printf("package of %llu bytes, entry count %d\n",
                             static_cast<unsigned long long>(report.fileSize), report.entryCount);
    for (const InspectedEntry& entry : report.entries) {
        out += Printf("entry %d %s: offset %u, %u bytes\n", entry.number,
                      Quoted(entry.text).c_str(), entry.offset, entry.size);
        if (!entry.hasHeader) continue;
        out += Printf("  magic 0x%02X, target %d (%s), vid %s, pid %s, version %s, blank %s\n",
                      entry.magic, entry.targetMode, TargetName(entry.targetMode),
                      Quoted(entry.vid).c_str(), Quoted(entry.pid).c_str(),
                      Quoted(entry.version).c_str(), Quoted(entry.blank).c_str());
        if (entry.blockLength > 0)
            out += Printf("  %d blocks of %d bytes for target %d\n", entry.blocks,
                          entry.blockLength, entry.programmedAs);
    }
    if (!report.problems.empty()) out += "problems:\n";
    for (const std::string& problem : report.problems) out += "  " + problem + "\n";
    if (!report.notes.empty()) out += "notes:\n";
    for (const std::string& note : report.notes) out += "  " + note + "\n";
    out += report.Refused() ? "refused: the updater would not program this package\n"
                            : "ok: the updater takes this package if the meter's VID, PID and "
                              "versions match\n";
    return out;
}
