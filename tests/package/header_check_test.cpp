/*
 * Checks CheckImageHeader(mode) against an image placed in g_imageBuf. The fixture sets the
 * identified meter's VID, PID and one version per target mode, Load copies in a built image with
 * its header still scrambled, and the check returns kHeaderAccepted or kHeaderRefused. The tests
 * pin down the order of the check. A mode outside the meter's range is refused and logged before
 * anything is descrambled. Otherwise the header is left plain whatever the outcome. Versions
 * compare as numbers, and only the exact meter mode "update" skips the version test.
 */
#include "package/header_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "state/updater_state.h"
#include "tools/package_builder.h"

namespace {

// The meter of the virtual meter's defaults: version field 01.20-05-01.
class HeaderCheck : public ::testing::Test {
  protected:
    // ResetUpdaterState runs first so no test sees another's globals. g_meterVersion is indexed by
    // target mode: an image for mode 0 is compared with "05" and images for modes 2 and 3 with
    // "01.20", as EachModeComparesWithItsOwnMeterVersion shows.
    void SetUp() override {
        ResetUpdaterState();
        g_usbVid = "0x5453";
        g_usbPid = "0x4D31";
        g_meterVersion[0] = "05";
        g_meterVersion[1] = "01";
        g_meterVersion[2] = "01.20";
        g_meterVersion[3] = "01.20";
    }

    // Places `recipe`'s image in g_imageBuf the way a load does: header scrambled.
    static void Load(const ImageRecipe& recipe) {
        // Only image.size() bytes are copied, so anything past the image stays as an earlier test
        // left it.
        Bytes image = BuildImage(recipe);
        std::memcpy(g_imageBuf, image.data(), image.size());
    }

    static ImageRecipe MainImage() {
        ImageRecipe recipe;
        // Mode 2 with version "01.20" equals g_meterVersion[2], so the unchanged recipe is the
        // "all fields match" row that passes in both meter modes.
        recipe.targetMode = 2;
        recipe.version = "01.20";
        recipe.firmware.assign(300, 0x11);
        return recipe;
    }
};

TEST_F(HeaderCheck, EachFieldOnItsOwn) {
    // Each row spoils one field of an image that passes; the update-mode column shows that a
    // meter in its update mode skips the version test and nothing before it.
    struct Case {
        const char* name;
        std::function<void(ImageRecipe&)> change;
        int normalMode;
        int updateMode;
    };
    const Case cases[] = {
        {"all fields match", [](ImageRecipe&) {}, kHeaderAccepted, kHeaderAccepted},
        {"magic missing", [](ImageRecipe& s) { s.magic = 0xAF; }, kHeaderRefused, kHeaderRefused},
        {"an all-zero header",
         [](ImageRecipe& s) {
             s.magic = 0;
             s.targetMode = 0;
             s.vid = s.pid = s.version = "";
         },
         kHeaderRefused, kHeaderRefused},
        {"built for another target", [](ImageRecipe& s) { s.targetMode = 0; }, kHeaderRefused,
         kHeaderRefused},
        {"VID differs", [](ImageRecipe& s) { s.vid = "0x5454"; }, kHeaderRefused, kHeaderRefused},
        {"VID differs in the case of its prefix", [](ImageRecipe& s) { s.vid = "0X5453"; },
         kHeaderRefused, kHeaderRefused},
        {"VID one character longer", [](ImageRecipe& s) { s.vid = "0x54530"; }, kHeaderRefused,
         kHeaderRefused},
        {"PID differs", [](ImageRecipe& s) { s.pid = "0x4D32"; }, kHeaderRefused, kHeaderRefused},
        {"PID differs in the case of a hex letter", [](ImageRecipe& s) { s.pid = "0x4d31"; },
         kHeaderRefused, kHeaderRefused},
        {"blank text not empty", [](ImageRecipe& s) { s.blank = "x"; }, kHeaderRefused,
         kHeaderRefused},
        {"blank text empty by its first byte only",
         [](ImageRecipe& s) { s.blank = std::string("\0junk", 5); }, kHeaderAccepted,
         kHeaderAccepted},
        {"older than the meter", [](ImageRecipe& s) { s.version = "01.19"; }, kHeaderRefused,
         kHeaderAccepted},
    };
    for (const Case& c : cases) {
        // The empty string is the meter's normal mode; "update" is the only value that skips the
        // version test.
        for (const char* meterMode : {"", "update"}) {
            SCOPED_TRACE(std::string(c.name) + ", meter mode \"" + meterMode + "\"");
            ImageRecipe recipe = MainImage();
            c.change(recipe);
            Load(recipe);
            g_meterMode = meterMode;
            // *meterMode is non-zero only for "update", which selects the update-mode column.
            EXPECT_EQ(CheckImageHeader(2), *meterMode ? c.updateMode : c.normalMode);
            // Whatever the outcome the header is plain afterwards and the data untouched.
            Bytes plain = PlainImageHeader(recipe);
            EXPECT_EQ(0, std::memcmp(g_imageBuf, plain.data(), plain.size()));
            // The byte at offset 70, just after the 70-byte header, is 0xAB in every built image,
            // so this shows the check leaves the data alone.
            EXPECT_EQ(g_imageBuf[70], 0xAB);
        }
    }
    // No row writes to the log; only a mode the meter lacks does (see
    // AModeTheMeterLacksIsRefusedAndLogged).
    EXPECT_EQ(g_logText, "");
}

// An image is accepted when its version is equal to or newer than the meter's as a number. For
// example, "1.10" reads as 1.1 and "1.9" as 1.9, so 1.9 against 1.10 is accepted. Text with no
// leading number, such as "" or "v2", counts as 0.
TEST_F(HeaderCheck, VersionsCompareAsNumbers) {
    struct Case {
        const char* image;
        const char* meter;
        int result;
    };
    const Case cases[] = {
        {"1.05", "1.05", kHeaderAccepted},  // the same firmware again
        {"1.05", "1.06", kHeaderRefused},
        {"1.9", "1.10", kHeaderAccepted},  // 1.9 > 1.1
        {"1.10", "1.9", kHeaderRefused},
        {"01.20", "1.2", kHeaderAccepted},  // equal as numbers
        {"1.2", "01.20", kHeaderAccepted},
        {"", "0", kHeaderAccepted},  // no number reads as 0
        {"", "01.20", kHeaderRefused},
        {"v2", "01.20", kHeaderRefused},
        {"12345678", "12345679", kHeaderRefused},  // all eight characters count
        {"12345679", "12345678", kHeaderAccepted},
        {" 02.00", "01.20", kHeaderAccepted},
        {"01.20", "", kHeaderAccepted},  // a meter that gave no version
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " against " + c.meter);
        ImageRecipe recipe = MainImage();
        recipe.version = c.image;
        Load(recipe);
        // Only index 2 is changed, because the check runs for mode 2.
        g_meterVersion[2] = c.meter;
        EXPECT_EQ(CheckImageHeader(2), c.result);
    }
}

TEST_F(HeaderCheck, EachModeComparesWithItsOwnMeterVersion) {
    ImageRecipe second = MainImage();
    second.targetMode = 0;
    second.version = "05";
    Load(second);
    EXPECT_EQ(CheckImageHeader(0), kHeaderAccepted);
    second.version = "04";
    Load(second);
    EXPECT_EQ(CheckImageHeader(0), kHeaderRefused);

    ImageRecipe boot = MainImage();
    boot.targetMode = 3;
    boot.version = "01.19";
    Load(boot);
    EXPECT_EQ(CheckImageHeader(3), kHeaderRefused);
}

TEST_F(HeaderCheck, OnlyTheExactMeterModeUpdateSkipsTheVersion) {
    ImageRecipe recipe = MainImage();
    recipe.version = "00.01";
    // Version "00.01" is older than "01.20", so each near miss of "update" reaches the version
    // test and is refused.
    for (const char* mode : {"Update", "normal", "update ", "updat"}) {
        SCOPED_TRACE(mode);
        g_meterMode = mode;
        Load(recipe);
        EXPECT_EQ(CheckImageHeader(2), kHeaderRefused);
    }
}

TEST_F(HeaderCheck, AModeTheMeterLacksIsRefusedAndLogged) {
    // Each mode lies outside 0 to 3. signed char lets -1 be passed.
    for (signed char mode : {-1, 4, 5}) {
        SCOPED_TRACE(static_cast<int>(mode));
        g_logText = "earlier\n";
        Bytes image = BuildImage(MainImage());
        std::memcpy(g_imageBuf, image.data(), image.size());
        EXPECT_EQ(CheckImageHeader(mode), kHeaderRefused);
        // The log line is appended to the earlier text. The first 70 bytes still match the built
        // image, so the refusal comes before the header is descrambled.
        EXPECT_EQ(g_logText, "earlier\ninput err mode\n");
        EXPECT_EQ(0, std::memcmp(g_imageBuf, image.data(), 70));  // still scrambled
    }
}

TEST_F(HeaderCheck, WithoutAnIdentifiedMeterNothingMatches) {
    // With no identified meter, the empty VID and PID match no image's "0x5453" and "0x4D31", so
    // even a correct image is refused.
    g_usbVid.Empty();
    g_usbPid.Empty();
    Load(MainImage());
    EXPECT_EQ(CheckImageHeader(2), kHeaderRefused);
}

}  // namespace
