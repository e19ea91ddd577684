#include "tools/package_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/updater_state.h"
#include "link/flash_targets.h"
#include "package/block_walk.h"
#include "package/package_format.h"
#include "platform/crt_text.h"

namespace {

constexpr int kSlotTargets[] = {2, 0, 3, 1};  // image slots 1..4
constexpr int kUpdateSlots = 2;               // the update programs images 1 and 2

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
void InspectImage(const uint8_t* image, InspectedEntry& entry, PackageReport& report) {
    const int n = entry.number;
    auto problem = [&](const std::string& text) {
        report.problems.push_back(Printf("entry %d: ", n) + text);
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
        problem(Printf("the image of %u bytes is shorter than its 70-byte header", entry.size));
    if (fields.magic != pak::kMagic)
        return problem(Printf("bad magic 0x%02X, not 0xAE", fields.magic));

    const int slotTarget = SlotTarget(n);
    if (fields.targetMode > 3) {
        problem(Printf("target mode %d out of range 0..3", fields.targetMode));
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
    const FlashTargetLayout* target = FlashTargetLayoutFor(entry.programmedAs);
    if (!target) return;
    const int32_t size = static_cast<int32_t>(entry.size);
    entry.blocks = BlockCount(*target, size);
    entry.blockLength = target->BlockLength();
    const int32_t unmarked = FirstUnmarkedBlock(*target, image, size);
    if (unmarked >= 0)
        problem(Printf("block %d (address 0x%x) has no 0xAB marker", unmarked,
                       BlockAddress(*target, unmarked)));
    if (entry.blocks == 0 && target->firstBlockLast)
        problem("no block: the main controller needs its first block");
    else if (entry.blocks == 0)
        report.notes.push_back(Printf("entry %d: no block; programming it only erases target %d", n,
                                      entry.programmedAs));
    const int64_t data = int64_t{size} - pak::kImageHeaderLength;
    if (data > 0 && data % entry.blockLength != 0)
        report.notes.push_back(
            Printf("entry %d: the last block has %lld of its %d bytes; %s", n,
                   static_cast<long long>(data % entry.blockLength), entry.blockLength,
                   data % entry.blockLength == 1 ? "it is not sent" : "it is sent zero-filled"));
}

}  // namespace

int SlotTarget(int slot) {
    return slot >= 1 && slot <= 4 ? kSlotTargets[slot - 1] : -1;
}

const char* TargetName(int mode) {
    static const char* const kNames[] = {"second controller LPC2103", "front panel",
                                         "main controller LPC2148", "boot area"};
    return mode >= 0 && mode < 4 ? kNames[mode] : "unknown target";
}

PackageReport InspectPackage(const uint8_t* bytes, size_t size) {
    PackageReport report;
    report.fileSize = size;
    PackageHeader header;
    std::memset(header.bytes, 0, sizeof header.bytes);
    std::memcpy(header.bytes, bytes, std::min(size, sizeof header.bytes));
    report.entryCount = EntryCount(header);
    if (report.entryCount < 1) {
        report.problems.push_back(
            Printf("no directory entries (entry count %d)", report.entryCount));
        return report;
    }

    const size_t wholeEntries =
        size > pak::kHeaderLength ? (size - pak::kHeaderLength) / pak::kEntryLength : 0;
    const size_t listed = std::min(static_cast<size_t>(report.entryCount), wholeEntries);
    for (size_t k = 1; k <= listed; ++k) {
        DirectoryEntry directoryEntry;
        std::memcpy(directoryEntry.bytes, bytes + pak::kHeaderLength + (k - 1) * pak::kEntryLength,
                    sizeof directoryEntry.bytes);
        InspectedEntry entry;
        entry.number = static_cast<int>(k);
        entry.offset = EntryOffset(directoryEntry);
        entry.size = EntrySize(directoryEntry);
        entry.text = Text(EntryText(directoryEntry));
        const uint64_t end = uint64_t{entry.offset} + entry.size;
        if (entry.size > static_cast<uint32_t>(kImageBufSize)) {
            report.problems.push_back(
                Printf("entry %zu: the image of %u bytes is larger than the %d-byte image buffer",
                       k, entry.size, kImageBufSize));
        } else if (end > size) {
            report.problems.push_back(
                Printf("entry %zu: the image ends at byte %llu, past the end of the file "
                       "(%zu bytes)",
                       k, static_cast<unsigned long long>(end), size));
        } else {
            entry.inFile = true;
            InspectImage(bytes + entry.offset, entry, report);
        }
        if (k > 4) report.notes.push_back(Printf("entry %zu is never programmed", k));
        report.entries.push_back(std::move(entry));
    }
    if (static_cast<size_t>(report.entryCount) > wholeEntries) {
        report.problems.push_back(
            Printf("the directory is cut short: the file ends inside entry "
                   "%zu of %d",
                   wholeEntries + 1, report.entryCount));
    }
    if (report.entryCount < kUpdateSlots) {
        report.problems.push_back(
            "only 1 entry: an update programs image 1 (main controller) and image 2 (second "
            "controller), and would take entry 1 for both");
    }
    if (report.entries.size() >= 2) {
        const InspectedEntry& first = report.entries[0];
        const InspectedEntry& second = report.entries[1];
        if (first.hasHeader && second.hasHeader &&
            (first.vid != second.vid || first.pid != second.pid)) {
            report.problems.push_back("images 1 and 2 name different devices: vid " +
                                      Quoted(first.vid) + " pid " + Quoted(first.pid) +
                                      " against vid " + Quoted(second.vid) + " pid " +
                                      Quoted(second.pid));
        }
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
