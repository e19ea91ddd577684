/*
 * Tests the package inspector on packages built from ImageRecipe values and then damaged at fixed
 * byte offsets. Each test runs InspectPackage and compares its problems, notes, Refused() verdict
 * or FormatReport text with exact expected strings. In the layout these tests rely on, the entry
 * count is at byte 512, 520-byte directory entries start at 516 with offset and size in their
 * first 8 bytes, and each image is a 70-byte header followed by 264-byte blocks. The final fixture
 * writes each package to disk, runs the updater's own image ops and the pack tool's inspect
 * command on it, and requires both to give the same 0/1 outcome.
 */
#include "tools/package_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/instrument_session.h"
#include "package/image_sequencer.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/pack_command.h"
#include "tools/package_builder.h"

namespace {

using Strings = std::vector<std::string>;

// Fills the firmware with one byte value per mode, 0x30 + mode, so mode 2 gives 0x32. Only the
// firmware length decides the block count.
ImageRecipe Recipe(int mode, size_t firmwareBytes) {
    ImageRecipe recipe;
    recipe.targetMode = mode;
    recipe.firmware.assign(firmwareBytes, static_cast<uint8_t>(0x30 + mode));
    return recipe;
}

PackageReport Inspect(const Bytes& bytes) {
    return InspectPackage(bytes.data(), bytes.size());
}

// Entry 1 follows the 512 leading bytes and the 4-byte count. Each entry takes 520 bytes: a 4-byte
// offset, a 4-byte size and 512 bytes of text.
constexpr size_t kEntry1 = 516;
constexpr size_t kEntry2 = 516 + 520;
constexpr size_t kImage1 = 516 + 2 * 520;  // of a two-entry package

TEST(PackageInspect, AStandardPackageIsListedAndPasses) {
    Bytes package = BuildStandardPackage(Recipe(2, 600), Recipe(0, 512));
    PackageReport report = Inspect(package);
    EXPECT_FALSE(report.Refused()) << FormatReport(report);
    ASSERT_EQ(report.entries.size(), 2u);
    // A block carries 256 bytes of firmware, rounded up: 600 bytes give 3 blocks, and the 768-byte
    // flash note below is 3 × 256. 512 bytes give exactly 2.
    EXPECT_EQ(report.entries[0].blocks, 3);
    EXPECT_EQ(report.entries[1].blocks, 2);
    // Entry 1 starts at kImage1 = 1556 and is 70 + 3 × 264 = 862 bytes. Entry 2 follows at 1556 +
    // 862 = 2418 and is 70 + 2 × 264 = 598 bytes.
    EXPECT_EQ(FormatReport(report),
              "package of " + std::to_string(package.size()) +
                  " bytes, entry count 2\n"
                  "entry 1 \"main controller\": offset 1556, 862 bytes\n"
                  "  magic 0xAE, target 2 (main controller LPC2148), vid \"0x5453\", pid "
                  "\"0x4D31\", version \"01.20\", blank \"\"\n"
                  "  3 blocks of 264 bytes for target 2\n"
                  "entry 2 \"second controller\": offset 2418, 598 bytes\n"
                  "  magic 0xAE, target 0 (second controller LPC2103), vid \"0x5453\", pid "
                  "\"0x4D31\", version \"01.20\", blank \"\"\n"
                  "  2 blocks of 264 bytes for target 0\n"
                  "notes:\n"
                  "  entry 1: 768 bytes of flash for target 2 (main controller LPC2148); the "
                  "meter decides whether they fit\n"
                  "ok: the updater takes this package if the meter's VID, PID and versions "
                  "match\n");
}

// Every case must produce exactly its listed problems, in that order, and nothing else. A missing,
// extra or reordered problem fails the case.
TEST(PackageInspect, EveryProblemTheUpdaterRefuses) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        Strings problems;
    };
    const Case cases[] = {
        {"no entries", [] { return BuildPackage({}); }, {"no directory entries (entry count 0)"}},
        {"shorter than the count",
         [] { return Bytes(100, 0); },
         {"no directory entries (entry count 0)"}},
        {"directory cut short",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 300), Recipe(0, 300));
             // 300-byte images are 598 bytes each, so entry 1's image ends at 1556 + 598 = 2154.
             // The file is cut to 1036 + 10 = 1046 bytes, inside entry 2's directory slot.
             p.resize(kEntry2 + 10);
             return p;
         },
         {"entry 1: the image ends at byte 2154, past the end of the file (1046 bytes)",
          "the directory is cut short: the file ends inside entry 2 of 2"}},
        {"image cut short",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 300), Recipe(0, 300));
             // The full file is 1556 + 598 + 598 = 2752 bytes. Dropping one byte leaves 2751, one
             // short of where image 2 ends.
             p.pop_back();
             return p;
         },
         {"entry 2: the image ends at byte 2752, past the end of the file (2751 bytes)"}},
        {"image larger than the buffer",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 300), Recipe(0, 300));
             // Sets entry 1's size to one byte over the 4010000-byte buffer. Only the buffer
             // problem is expected, so the report does not also flag the image running past the
             // file.
             PatchLe32(p, kEntry1 + 4, 4010001);
             return p;
         },
         {"entry 1: the image of 4010001 bytes is larger than the 4010000-byte image buffer"}},
        {"bad magic",
         [] {
             ImageRecipe main = Recipe(2, 300);
             main.magic = 0xAF;
             return BuildStandardPackage(main, Recipe(0, 300));
         },
         {"entry 1: bad magic 0xAF, not 0xAE"}},
        {"target mode out of range",
         [] {
             ImageRecipe second = Recipe(0, 300);
             second.targetMode = 7;
             return BuildStandardPackage(Recipe(2, 300), second);
         },
         {"entry 2: target mode 7 out of range 0..3"}},
        {"images in the wrong order",
         [] { return BuildStandardPackage(Recipe(0, 300), Recipe(2, 300)); },
         {"entry 1: built for target 0 (second controller LPC2103), but image 1 goes to target 2 "
          "(main controller LPC2148)",
          "entry 2: built for target 2 (main controller LPC2148), but image 2 goes to target 0 "
          "(second controller LPC2103)"}},
        {"blank text not empty",
         [] {
             ImageRecipe main = Recipe(2, 300);
             main.blank = "debug";
             return BuildStandardPackage(main, Recipe(0, 300));
         },
         {"entry 1: blank text not empty: \"debug\""}},
        {"block without marker",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 600), Recipe(0, 300));
             // 70 + 2 × 264 bytes past the image start is the first byte of block 2, where the
             // 0xAB marker should be. 0xAC replaces it.
             p[kImage1 + 70 + 2 * 264] = 0xAC;
             return p;
         },
         {"entry 1: block 2 (address 0x10200) has no 0xAB marker"}},
        {"main controller without a block",
         [] { return BuildStandardPackage(Recipe(2, 0), Recipe(0, 300)); },
         {"entry 1: no block: the main controller needs its first block"}},
        {"empty image",
         [] {
             // The empty second image also gives empty vid and pid, so a device mismatch is
             // reported alongside the empty-image problem.
             return BuildPackage({{BuildImage(Recipe(2, 300)), "1"}, {Bytes{}, "2"}});
         },
         {"entry 2: the image is empty",
          "images 1 and 2 name different devices: vid \"0x5453\" pid \"0x4D31\" against vid "
          "\"\" pid \"\""}},
        {"image shorter than its header",
         [] {
             Bytes second = BuildImage(Recipe(0, 0));
             // 40 bytes is less than the 70-byte header. The image therefore has no blocks, which
             // draws a second problem.
             second.resize(40);
             return BuildPackage({{BuildImage(Recipe(2, 300)), "1"}, {second, "2"}});
         },
         {"entry 2: the image of 40 bytes is shorter than its 70-byte header",
          "entry 2: no block; programming it would only erase target 0"}},
        {"one entry",
         [] {
             return BuildPackage({{BuildImage(Recipe(2, 300)), "1"}});
         },
         {"only 1 entry: an update programs image 1 (main controller) and image 2 (second "
          "controller), and would take entry 1 for both"}},
        // 0x6000 bytes behind the boot loader is what the LPC2103 has: the meter would refuse
        // the first block past it, with the controller erased and half-written.
        {"image 2 one block larger than the second controller",
         [] { return BuildStandardPackage(Recipe(2, 300), Recipe(0, 0x6000 + 256)); },
         {"entry 2: needs 24832 bytes of flash, but target 0 (second controller LPC2103) has "
          "24576"}},
        {"image 2 ending 2 bytes into a block past the second controller",
         [] {
             Bytes second = BuildImage(Recipe(0, 0x6000 + 256));
             // 96 full blocks plus 2 bytes of a 97th. The partial block still counts, giving 97 ×
             // 256 = 24832 bytes, the same as the full 0x6000 + 256 image.
             second.resize(70 + 96 * 264 + 2);
             return BuildPackage({{BuildImage(Recipe(2, 300)), "1"}, {second, "2"}});
         },
         {"entry 2: needs 24832 bytes of flash, but target 0 (second controller LPC2103) has "
          "24576"}},
        {"images for different devices",
         [] {
             ImageRecipe second = Recipe(0, 300);
             second.pid = "0x4D32";
             return BuildStandardPackage(Recipe(2, 300), second);
         },
         {"images 1 and 2 name different devices: vid \"0x5453\" pid \"0x4D31\" against vid "
          "\"0x5453\" pid \"0x4D32\""}},
    };
    // Every case must also be refused and must print the refusal line, not just list problems.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageReport report = Inspect(c.make());
        EXPECT_EQ(report.problems, c.problems);
        EXPECT_TRUE(report.Refused());
        std::string text = FormatReport(report);
        EXPECT_NE(text.find("refused: the updater would not program this package\n"),
                  std::string::npos);
    }
}

TEST(PackageInspect, NotesDoNotRefuse) {
    // 0x6000 bytes is exactly 96 blocks, the largest size that still fits.
    ImageRecipe second = Recipe(0, 0x6000);  // the second controller's flash, to the byte
    second.version = "v1";
    Bytes boot = BuildImage(Recipe(3, 256));
    // The 256-byte boot image fills exactly one block, so this single byte starts a second block.
    // It appears only as a note.
    boot.push_back(0xAB);  // one byte of a further block: never sent
    PackageReport report = Inspect(BuildPackage({{BuildImage(Recipe(2, 300)), "1"},
                                                 {BuildImage(second), "2"},
                                                 {boot, "3"},
                                                 {BuildImage(Recipe(1, 40)), "4"},
                                                 {BuildImage(Recipe(1, 40)), "5"}}));
    // Five entries: 1 and 2 are the real images. Entry 3 has a partial trailing block, and entries
    // 4 and 5 are small mode-1 images.
    EXPECT_FALSE(report.Refused()) << FormatReport(report);
    // Only the second controller's size is known; the main controller's is the meter's to judge.
    EXPECT_EQ(report.notes,
              (Strings{"entry 1: 512 bytes of flash for target 2 (main controller LPC2148); the "
                       "meter decides whether they fit",
                       "entry 2: version \"v1\" reads as 0; a meter with any newer version "
                       "refuses it",
                       "entry 3: the last block has 1 of its 264 bytes; it is not sent",
                       "entry 5 is never programmed"}));
}

TEST(PackageInspect, HeaderTextsAreShownPrintable) {
    ImageRecipe main = Recipe(2, 300);
    // Holds a double quote and the control byte 0x01. The report escapes them as \" and \x01.
    main.vid = "0x\"54\x01";
    Bytes package = BuildStandardPackage(main, Recipe(0, 300));
    std::string text = FormatReport(Inspect(package));
    EXPECT_NE(text.find("vid \"0x\\\"54\\x01\""), std::string::npos) << text;
}

// The updater looks up entries 1 and 2 only; a count beyond the file is no reason to refuse.
TEST(PackageInspect, AHugeEntryCountOnlyListsWhatTheFileHolds) {
    Bytes package = BuildStandardPackage(Recipe(2, 300), Recipe(0, 300));
    // The count is at byte 512, so this sets it to the largest int32.
    PatchLe32(package, 512, 0x7FFFFFFF);
    PackageReport report = Inspect(package);
    // The file is 2752 bytes, so it can hold entries only up to slot 4 (516 + 4 × 520 = 2596).
    // Entry 5 would need bytes 2596 to 3116. That is why the note names entry 5, and why the bound
    // is file size / 520.
    EXPECT_LE(report.entries.size(), package.size() / 520);
    EXPECT_FALSE(report.Refused()) << FormatReport(report);
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                        "the directory is cut short: the file ends inside entry 5 of 2147483647"),
              report.notes.end())
        << FormatReport(report);
}

// Whether the package tool says "refused" must be what the updater does with the same bytes,
// so that the two can't drift apart: the updater's own ops run on a meter that waits in its
// update mode with the package's VID and PID (what depends on the meter is not judged).
class InspectAgreesWithTheUpdater : public MeterFixture {
  protected:
    // 0 when the updater programs both images, 1 when it stops anywhere.
    int UpdaterOutcome(const std::string& path) {
        // Clears updater state left by the previous row, since one fixture runs every row.
        ResetUpdaterState();
        MeterSettings settings;
        settings.startInUpdateMode = true;
        UseMeter(settings);
        // Returns -1 when the USBTMC link won't open. The ASSERT in the row loop then fails,
        // because rows expect only 0 or 1.
        if (!OpenUsbtmc()) return -1;
        g_meterMode = "update";
        // Stops at the first op that returns nonzero and reports 1, so a later op never runs after
        // a refusal.
        for (int op : {101, 102, 0, 1, 2})
            if (RunImageOp(path.c_str(), "", op) != 0) return 1;
        return 0;
    }
    int InspectStatus(const std::string& path) {
        std::ostringstream out, err;
        // Only the exit status is compared with the updater's outcome. The inspect text in out and
        // err is discarded.
        return RunPackTool({"inspect", path}, out, err);
    }
    TempDir files;
};

TEST_F(InspectAgreesWithTheUpdater, OnEveryPackage) {
    // Builds the two-image package (main 600 bytes, second 300) after letting change alter either
    // recipe.
    auto standard = [](const std::function<void(ImageRecipe&, ImageRecipe&)>& change) {
        ImageRecipe main = Recipe(2, 600), second = Recipe(0, 300);
        change(main, second);
        return BuildStandardPackage(main, second);
    };
    // Writes value as a 32-bit field at byte offset at of the standard 600/300 package.
    auto patched = [](size_t at, uint32_t value) {
        Bytes p = BuildStandardPackage(Recipe(2, 600), Recipe(0, 300));
        PatchLe32(p, at, value);
        return p;
    };
    struct Row {
        const char* name;
        Bytes package;
        int updater;  // what the updater does: 0 programs, 1 refuses
    } rows[] = {
        {"good", standard([](ImageRecipe&, ImageRecipe&) {}), 0},
        {"huge count, entries 1 and 2 whole", patched(512, 0x7FFFFFFF), 0},
        {"count of 5, entries 3 to 5 missing", patched(512, 5), 0},
        {"directory cut inside entry 2",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 600), Recipe(0, 300));
             // Cuts 100 bytes into entry 2's slot, past its offset and size fields but inside its
             // text.
             p.resize(kEntry2 + 100);
             return p;
         }(),
         1},
        {"directory cut inside the first 8 bytes of entry 2",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 600), Recipe(0, 300));
             // Cuts 5 bytes into entry 2, so its 4-byte offset is read but its size is cut off.
             p.resize(kEntry2 + 5);
             return p;
         }(),
         1},
        {"image 2 cut short",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 600), Recipe(0, 300));
             p.pop_back();
             return p;
         }(),
         1},
        {"image larger than the buffer", patched(kEntry1 + 4, 4010001), 1},
        {"bad magic", standard([](ImageRecipe& m, ImageRecipe&) { m.magic = 0xAF; }), 1},
        {"image 2 for another target",
         standard([](ImageRecipe&, ImageRecipe& s) { s.targetMode = 3; }), 1},
        {"images swapped", BuildStandardPackage(Recipe(0, 300), Recipe(2, 600)), 1},
        {"image 1 for another vid",
         standard([](ImageRecipe& m, ImageRecipe&) { m.vid = "0x5454"; }), 1},
        {"image 2 for another pid",
         standard([](ImageRecipe&, ImageRecipe& s) { s.pid = "0x4D32"; }), 1},
        {"blank text not empty", standard([](ImageRecipe&, ImageRecipe& s) { s.blank = "x"; }), 1},
        {"block without marker",
         [] {
             Bytes p = BuildStandardPackage(Recipe(2, 600), Recipe(0, 300));
             // With a 600-byte main image this is block 1's marker byte, the second of its three
             // blocks.
             p[kImage1 + 70 + 264] = 0xAC;
             return p;
         }(),
         1},
        {"image 2 exactly the second controller's flash",
         standard([](ImageRecipe&, ImageRecipe& s) { s.firmware.assign(0x6000, 0x30); }), 0},
        {"image 2 one block larger than the second controller",
         standard([](ImageRecipe&, ImageRecipe& s) { s.firmware.assign(0x6100, 0x30); }), 1},
        {"image 2 without a block",
         standard([](ImageRecipe&, ImageRecipe& s) { s.firmware.clear(); }), 1},
        {"image 2 empty", BuildPackage({{BuildImage(Recipe(2, 600)), "1"}, {Bytes{}, "2"}}), 1},
        {"one entry", BuildPackage({{BuildImage(Recipe(2, 600)), "1"}}), 1},
        {"no entries", BuildPackage({}), 1},
        {"version that reads as 0",
         standard([](ImageRecipe&, ImageRecipe& s) { s.version = "v1"; }), 0},
        {"entries 3 to 5 broken",
         BuildPackage({{BuildImage(Recipe(2, 600)), "1"},
                       {BuildImage(Recipe(0, 300)), "2"},
                       {Bytes{}, "3"},
                       {BuildImage(Recipe(2, 300)), "4"},
                       {Bytes(10, 0xFF), "5"}}),
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same file name in the fixture's temporary directory.
        const std::string path = files.Write("package.pak", row.package);
        const int updater = UpdaterOutcome(path);
        // Checks that the row's expected outcome matches what the updater really does. Without it,
        // a mislabelled row could agree with inspect for the wrong reason.
        ASSERT_EQ(updater, row.updater) << "the package does not test what its name says";
        // The inspector's exit status must equal the updater's outcome for every row. On a
        // mismatch, the full report is printed to show why.
        EXPECT_EQ(InspectStatus(path), updater)
            << FormatReport(InspectPackage(row.package.data(), row.package.size()));
    }
}

}  // namespace
