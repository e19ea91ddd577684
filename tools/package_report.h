#pragma once
// What the package tool finds in a package: its directory, each image's decoded header and
// block walk, and whether the updater refuses it. Bytes in, report out, nothing on disk.
//
// The verdict is the updater's own: its reader, header check, block check and size check run on
// the bytes (as a file in memory) for images 1 and 2, the only ones an update programs, for a
// meter with the package's VID and PID in its update mode; what depends on the meter (its VID,
// PID and versions, and whether an image fits a target whose size only the meter knows) is
// shown, not judged. What the inspection finds about a refused image is listed as a problem;
// everything else is a note.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct InspectedEntry {
    int number = 0;  // 1-based, as the directory counts
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string text;
    bool inFile = false;     // the image lies inside the file and fits the image buffer
    bool hasHeader = false;  // inFile and not empty: the header fields below are decoded
    uint8_t magic = 0;
    uint8_t targetMode = 0;
    std::string vid, pid, blank, version;
    int programmedAs = -1;  // target mode the updater sends the blocks to, -1 unknown
    int32_t blocks = 0;
    int32_t blockLength = 0;
};

struct PackageReport {
    uint64_t fileSize = 0;
    int32_t entryCount = 0;
    std::vector<InspectedEntry> entries;  // the directory entries the file holds whole
    std::vector<std::string> problems;    // why the updater refuses image 1 or 2
    std::vector<std::string> notes;       // worth knowing; the updater goes on
    bool Refused() const { return !problems.empty(); }
};

PackageReport InspectPackage(const uint8_t* bytes, size_t size);

// The report as the tool prints it, ending with its verdict.
std::string FormatReport(const PackageReport& report);

// "main controller LPC2148" and so on; "unknown target" outside 0..3.
const char* TargetName(int mode);
