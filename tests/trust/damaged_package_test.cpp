// Damaged packages, listed and tried: each is picked in a whole run of the tool against a
// sound meter, and ends with its exact status text or box; none reaches the meter's flash
// unless it is fit to, and none leaves the meter worse than a good package can mend.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/trust/tool_bench.h"

namespace {

constexpr const char* kD =
    "Tessal,TDM-3065,TS000001,01.20-05-01\n\nUSB0::0x5453::0x4D31::TS000001::INSTR";
constexpr const char* kFirstOpenFail = "The first file open fail\nPlease update again.";
constexpr const char* kSecondOpenFail = "The second file open fail\nPlease update again.";
constexpr const char* kIdsDiffer = "The VID and PID is different.";
constexpr const char* kMeterNewer =
    "The system version of meter is more advance then the file you select.";

// What the meter holds when the run is over.
enum class Meter {
    kUntouched,       // nothing was sent after start-up
    kNotErased,       // switched into its update mode; no target erased
    kMainOnly,        // image 1 programmed and sealed; the second controller not erased
    kMainLeftErased,  // image 1 erased and left incomplete
    kProgrammed,      // both images, as the package has them
};

struct Damage {
    const char* name;
    std::function<Bytes()> package;
    std::string status;  // at the end; empty: the start-up text is kept
    const char* box;     // owned by the dialog, or nullptr
    Meter meter;
};

Bytes Standard(ImageRecipe main, ImageRecipe second) {
    return BuildStandardPackage(main, second);
}

Bytes Good() {
    return Standard(ToolBench::MainImage(), ToolBench::SecondImage());
}

// The standard package with one change made to it.
std::function<Bytes()> With(std::function<void(Bytes&)> change) {
    return [change] {
        Bytes package = Good();
        change(package);
        return package;
    };
}

std::function<Bytes()> WithImages(std::function<void(ImageRecipe&, ImageRecipe&)> change) {
    return [change] {
        ImageRecipe main = ToolBench::MainImage(), second = ToolBench::SecondImage();
        change(main, second);
        return Standard(main, second);
    };
}

std::function<Bytes()> Raw(Bytes bytes) {
    return [bytes] { return bytes; };
}

uint32_t Le32(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}
size_t OffsetOf(const Bytes& package, int k) {
    return Le32(package, EntryAt(k));
}
size_t SizeOf(const Bytes& package, int k) {
    return Le32(package, EntryAt(k) + 4);
}

std::string Loaded(const char* what) {
    return std::string(kD) + "\n\n" + what;
}

std::vector<Damage> Damages() {
    const std::string again = "The update is fail.\nPlease update again.\n";
    const std::string image1Failed = Loaded("The first file load fail.\n") + again;
    const std::string image2Failed =
        Loaded("The first file load complete.\nThe second file load fail.\n") + again;
    const std::string success = Loaded(kSuccessTail);
    return {
        {"empty file", Raw({}), kFirstOpenFail, nullptr, Meter::kUntouched},
        {"1 byte", Raw({0x01}), kFirstOpenFail, nullptr, Meter::kUntouched},
        {"512 bytes, no entry count", With([](Bytes& p) { p.resize(512); }), kFirstOpenFail,
         nullptr, Meter::kUntouched},
        {"entry count -1", With([](Bytes& p) { PatchLe32(p, kEntryCountAt, 0xFFFFFFFF); }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        {"entry count INT32_MIN", With([](Bytes& p) { PatchLe32(p, kEntryCountAt, 0x80000000); }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        // Only entries 1 and 2 are ever looked up, and both are there.
        {"entry count INT32_MAX", With([](Bytes& p) { PatchLe32(p, kEntryCountAt, INT32_MAX); }),
         success, nullptr, Meter::kProgrammed},
        // Entry 2 is looked up as the last one there is: image 1 again, whose version "01.20"
        // stands for the second controller's and is older than the meter's "05".
        {"entry count 1", With([](Bytes& p) { PatchLe32(p, kEntryCountAt, 1); }), "", kMeterNewer,
         Meter::kUntouched},
        {"directory cut inside entry 2", With([](Bytes& p) { p.resize(EntryAt(2) + 100); }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        {"image 1 offset past the end",
         With([](Bytes& p) { PatchLe32(p, EntryAt(1), static_cast<uint32_t>(p.size() + 100)); }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        {"image 1 size past the end", With([](Bytes& p) {
             PatchLe32(p, EntryAt(1) + 4, static_cast<uint32_t>(p.size() - OffsetOf(p, 1) + 1));
         }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        {"image 2 size past the end", With([](Bytes& p) {
             PatchLe32(p, EntryAt(2) + 4, static_cast<uint32_t>(SizeOf(p, 2) + 1));
         }),
         kSecondOpenFail, nullptr, Meter::kUntouched},
        {"image 1 offset and size past 4 GiB", With([](Bytes& p) {
             PatchLe32(p, EntryAt(1), 0xFFFFFF00);
             PatchLe32(p, EntryAt(1) + 4, 0x200);
         }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        {"image 1 one byte over the image buffer",
         With([](Bytes& p) { PatchLe32(p, EntryAt(1) + 4, 4010001); }), kFirstOpenFail, nullptr,
         Meter::kUntouched},
        {"image 1 size 0xFFFFFFFF",
         With([](Bytes& p) { PatchLe32(p, EntryAt(1) + 4, 0xFFFFFFFF); }), kFirstOpenFail, nullptr,
         Meter::kUntouched},
        {"cut inside image 1", With([](Bytes& p) { p.resize(OffsetOf(p, 1) + 300); }),
         kFirstOpenFail, nullptr, Meter::kUntouched},
        {"cut inside image 2", With([](Bytes& p) { p.resize(p.size() - 100); }), kSecondOpenFail,
         nullptr, Meter::kUntouched},
        // Image 1 read from the package's own header: no version, so the meter's is newer.
        {"image 1 at offset 0", With([](Bytes& p) { PatchLe32(p, EntryAt(1), 0); }), "",
         kMeterNewer, Meter::kUntouched},
        {"image 1 of size 0", With([](Bytes& p) { PatchLe32(p, EntryAt(1) + 4, 0); }), "",
         kMeterNewer, Meter::kUntouched},
        // The header check refuses these before anything is erased.
        {"wrong magic, image 1", WithImages([](ImageRecipe& m, ImageRecipe&) { m.magic = 0xAF; }),
         image1Failed, nullptr, Meter::kNotErased},
        {"wrong magic, image 2", WithImages([](ImageRecipe&, ImageRecipe& s) { s.magic = 0x00; }),
         image2Failed, nullptr, Meter::kMainOnly},
        {"wrong target, image 1",
         WithImages([](ImageRecipe& m, ImageRecipe&) { m.targetMode = 3; }), image1Failed, nullptr,
         Meter::kNotErased},
        {"wrong target, image 2",
         WithImages([](ImageRecipe&, ImageRecipe& s) { s.targetMode = 2; }), image2Failed, nullptr,
         Meter::kMainOnly},
        {"blank field set, image 1",
         WithImages([](ImageRecipe& m, ImageRecipe&) { m.blank = "x"; }), image1Failed, nullptr,
         Meter::kNotErased},
        // Every header field at its full width, without a NUL.
        {"VID of 10 bytes",
         WithImages([](ImageRecipe& m, ImageRecipe& s) { m.vid = s.vid = "0x5453ABCD"; }), "",
         kIdsDiffer, Meter::kUntouched},
        {"PID of 10 bytes",
         WithImages([](ImageRecipe& m, ImageRecipe& s) { m.pid = s.pid = "0x4D31ABCD"; }), "",
         kIdsDiffer, Meter::kUntouched},
        {"version of 8 bytes", WithImages([](ImageRecipe& m, ImageRecipe& s) {
             m.version = "01.20000";
             s.version = "05.00000";
         }),
         success, nullptr, Meter::kProgrammed},
        {"blank of 40 bytes",
         WithImages([](ImageRecipe& m, ImageRecipe&) { m.blank = std::string(40, 'B'); }),
         image1Failed, nullptr, Meter::kNotErased},
        {"every header field at full width", WithImages([](ImageRecipe& m, ImageRecipe& s) {
             for (ImageRecipe* recipe : {&m, &s}) {
                 recipe->vid = "0x5453ABCD";
                 recipe->pid = "0x4D31ABCD";
                 recipe->blank = std::string(40, 'B');
                 recipe->version = "99.99999";
             }
         }),
         "", kIdsDiffer, Meter::kUntouched},
        {"entry text of 512 bytes", With([](Bytes& p) {
             for (int k : {1, 2})
                 for (size_t i = 0; i < 512; ++i) p[EntryAt(k) + 8 + i] = 'T';
         }),
         success, nullptr, Meter::kProgrammed},
        // The block walk is checked before the erase.
        {"image 1 block without its marker",
         With([](Bytes& p) { p[OffsetOf(p, 1) + kImageHeaderSize + 2 * 264] = 0xAC; }),
         image1Failed, nullptr, Meter::kNotErased},
        {"image 1 without blocks",
         WithImages([](ImageRecipe& m, ImageRecipe&) { m.firmware.clear(); }), image1Failed,
         nullptr, Meter::kNotErased},
        // Its last block goes out padded with zeros, which the meter's checksum refuses: the
        // main controller is left erased, for a good package to mend.
        {"image 1 one byte short", With([](Bytes& p) {
             PatchLe32(p, EntryAt(1) + 4, static_cast<uint32_t>(SizeOf(p, 1) - 1));
         }),
         image1Failed, nullptr, Meter::kMainLeftErased},
    };
}

class DamagedPackage : public ToolBench {};

TEST_F(DamagedPackage, EachEndsWithItsOutcomeAndAGoodPackageMendsTheMeter) {
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        auto meter = std::make_shared<VirtualMeter>(MeterSettings{});
        std::string path = WritePackage("damaged.pak", damage.package());
        RunResult run = RunTool(meter, RunScript(path));

        EXPECT_EQ(run.status, damage.status.empty() ? std::string(kReadyText) : damage.status);
        std::vector<std::string> boxes;
        for (const BoxCall& box : run.dialogBoxes) boxes.push_back(box.text);
        EXPECT_EQ(boxes,
                  damage.box ? std::vector<std::string>{damage.box} : std::vector<std::string>{});
        const bool mainWhole =
            meter->ProgrammedFlash(2) == ExpectedFlash(MainImage()) && meter->Sealed(2);
        switch (damage.meter) {
            case Meter::kUntouched:
                EXPECT_EQ(run.sent, (std::vector<std::string>{"L0", "*idn?\n"}));
                break;
            case Meter::kNotErased:
                EXPECT_TRUE(meter->InUpdateMode());
                EXPECT_TRUE(meter->FirmwareWhole());
                EXPECT_TRUE(meter->ProgrammedFlash(2).empty());
                break;
            case Meter::kMainOnly:
                EXPECT_TRUE(mainWhole);
                EXPECT_TRUE(meter->FirmwareWhole());
                EXPECT_TRUE(meter->ProgrammedFlash(0).empty());
                break;
            case Meter::kMainLeftErased:
                EXPECT_FALSE(meter->FirmwareWhole());
                break;
            case Meter::kProgrammed:
                EXPECT_TRUE(FullyProgrammed(*meter));
                break;
        }
        if (damage.meter == Meter::kProgrammed) continue;
        // Whatever the damaged package left, the good one, after a power cycle, mends it.
        meter->PowerCycle();
        RunResult mend = RunTool(meter, RunScript(StandardPackage(), true));
        EXPECT_TRUE(mend.status.ends_with(kSuccessTail)) << mend.status;
        EXPECT_TRUE(FullyProgrammed(*meter));
    }
}

}  // namespace
