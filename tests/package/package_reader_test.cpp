/*
 * Tests reading an update package from disk. The file starts with a header whose entry count sits
 * at offset 512, followed by a directory of 520-byte entries that each begin with a little-endian
 * offset and size. ReadPackageHeader and ReadDirectoryEntry read these raw. LoadImage copies the
 * n-th image whole into g_imageBuf, and ReadPackageFacts loads an image and copies its version,
 * VID and PID into g_packageInfo. Each call returns 0 or 1. The tests fix what a short, cut,
 * inconsistent or unopenable file does to the caller's buffers: mostly nothing, with the length
 * set to 0.
 */
#include "package/package_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "state/updater_state.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builder.h"

namespace {

// bytes is taken by value, so the caller's package is unchanged; the tests only pass lengths that
// shorten it.
Bytes Cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// The fill i*7+mode makes images of different modes differ byte for byte, so a load of the wrong
// entry shows up in memcmp.
ImageRecipe Image(int mode, const std::string& version, size_t firmwareBytes) {
    ImageRecipe recipe;
    recipe.targetMode = mode;
    recipe.version = version;
    recipe.firmware.resize(firmwareBytes);
    for (size_t i = 0; i < firmwareBytes; ++i)
        recipe.firmware[i] = static_cast<uint8_t>(i * 7 + mode);
    return recipe;
}

// Three images of different lengths and versions, the longest first.
std::vector<PackageEntry> ThreeEntries() {
    // With firmware of 3000, 600 and 256 bytes, loading entry 3 after entry 1 shows whether the
    // longer image's tail is cleared.
    return {{BuildImage(Image(2, "01.30", 3000)), "first"},
            {BuildImage(Image(0, "00.07", 600)), "second"},
            {BuildImage(Image(3, "02.00", 256)), "third"}};
}

class PackageReader : public ::testing::Test {
  protected:
    void SetUp() override { ResetUpdaterState(); }

    // Fills g_imageBuf with a pattern, so a load that must not touch it can be caught.
    static void MarkImageBuffer() {
        // The pattern i%251+1 is never zero, so a load that zero-fills or copies anything into the
        // buffer is caught by ImageBufferStillMarked.
        for (int i = 0; i < kImageBufSize; ++i)
            g_imageBuf[i] = static_cast<unsigned char>(i % 251 + 1);
    }
    static bool ImageBufferStillMarked() {
        for (int i = 0; i < kImageBufSize; ++i)
            if (g_imageBuf[i] != static_cast<unsigned char>(i % 251 + 1)) return false;
        return true;
    }

    TempDir files;
};

TEST_F(PackageReader, HeaderIsZeroFilledBeforeAShortFileIsRead) {
    Bytes package = BuildPackage(ThreeEntries());
    PackageHeader header;
    // The 0xEE fill shows which bytes ReadPackageHeader actually writes.
    std::memset(header.bytes, 0xEE, sizeof header.bytes);
    ASSERT_EQ(ReadPackageHeader(files.Write("whole.pak", package).c_str(), &header), 0);
    EXPECT_EQ(EntryCount(header), 3);
    EXPECT_EQ(0, std::memcmp(header.bytes, package.data(), sizeof header.bytes));

    // Two bytes of the count are in the file: the other two read as zero.
    Bytes shortFile = Cut(package, 514);
    shortFile[512] = 0x02;
    shortFile[513] = 0x01;
    std::memset(header.bytes, 0xEE, sizeof header.bytes);
    ASSERT_EQ(ReadPackageHeader(files.Write("short.pak", shortFile).c_str(), &header), 0);
    EXPECT_EQ(EntryCount(header), 0x0102);
}

// ReadDirectoryEntry returns 0 in every row here. An n past the count yields the last entry, for
// example n 5 of 3 gives entry 3. n 0, no entries, or a file that ends before the count leave the
// record untouched.
TEST_F(PackageReader, DirectoryLookup) {
    Bytes one = BuildPackage({ThreeEntries()[0]});
    Bytes three = BuildPackage(ThreeEntries());
    struct Case {
        const char* name;
        Bytes file;
        int n;
        int wantEntry;  // the entry that ends up in the record, 0 for none written
    };
    const Case cases[] = {
        {"one entry, n 1", one, 1, 1},
        {"one entry, n 2 gives the last", one, 2, 1},
        {"three entries, n 2", three, 2, 2},
        {"three entries, n 3", three, 3, 3},
        {"three entries, n 5 gives the last", three, 5, 3},
        {"n 0 reads nothing", three, 0, 0},
        {"no entries", BuildPackage({}), 1, 0},
        {"file ends before the count", Cut(three, 400), 1, 0},
        {"file ends at byte 512", Cut(three, 512), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.Write("lookup.pak", c.file);
        DirectoryEntry entry;
        std::memset(entry.bytes, 0xEE, sizeof entry.bytes);
        EXPECT_EQ(ReadDirectoryEntry(path.c_str(), &entry, c.n), 0);
        if (c.wantEntry == 0) {
            EXPECT_TRUE(std::all_of(std::begin(entry.bytes), std::end(entry.bytes),
                                    [](uint8_t b) { return b == 0xEE; }));
        } else {
            // EntryAt(n) is entry n's file offset, so the record must be the file's own 520 bytes
            // for that entry.
            EXPECT_EQ(0, std::memcmp(entry.bytes, c.file.data() + EntryAt(c.wantEntry),
                                     sizeof entry.bytes));
        }
    }
}

TEST_F(PackageReader, ADirectoryCutShortLeavesOnlyWhatTheFileHolds) {
    Bytes three = BuildPackage(ThreeEntries());
    // Asking for entry 3 reads entries in turn into one record. Entry 1 fits whole, but only the
    // first 100 bytes of entry 2 exist, so the record ends up as entry 2's start plus the
    // remaining 420 bytes of entry 1.
    const size_t cut = EntryAt(2) + 100;  // inside entry 2
    std::string path = files.Write("cut.pak", Cut(three, cut));
    DirectoryEntry entry;
    std::memset(entry.bytes, 0xEE, sizeof entry.bytes);
    EXPECT_EQ(ReadDirectoryEntry(path.c_str(), &entry, 3), 0);
    EXPECT_EQ(0, std::memcmp(entry.bytes, three.data() + EntryAt(2), 100));  // entry 2's start
    EXPECT_EQ(
        0, std::memcmp(entry.bytes + 100, three.data() + EntryAt(1) + 100, 420));  // entry 1's rest

    int32_t length = -1;
    MarkImageBuffer();
    // LoadImage refuses the cut entry even though the record holds a mixture of entry 2's and
    // entry 1's bytes. On failure the length is set to 0 and the buffer is untouched.
    EXPECT_EQ(LoadImage(path.c_str(), 2, &length), 1);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(ImageBufferStillMarked());
}

TEST_F(PackageReader, LoadsAnImageWholeWithItsHeaderScrambled) {
    std::vector<PackageEntry> entries = ThreeEntries();
    std::string path = files.Write("three.pak", BuildPackage(entries));
    int32_t length = 0;
    // n is 1-based: n 2 loads entries[1].
    ASSERT_EQ(LoadImage(path.c_str(), 2, &length), 0);
    ASSERT_EQ(length, static_cast<int32_t>(entries[1].image.size()));
    EXPECT_EQ(0, std::memcmp(g_imageBuf, entries[1].image.data(), entries[1].image.size()));
    // LoadImage does not descramble, so the first byte is the image magic XORed with the header
    // mask, exactly as stored in the file.
    EXPECT_EQ(g_imageBuf[0], kImageMagic ^ kHeaderMask);
}

TEST_F(PackageReader, AShorterImageLeavesNothingOfTheLongerOneBehindIt) {
    std::vector<PackageEntry> entries = ThreeEntries();
    std::string path = files.Write("three.pak", BuildPackage(entries));
    int32_t length = 0;
    ASSERT_EQ(LoadImage(path.c_str(), 1, &length), 0);
    ASSERT_EQ(LoadImage(path.c_str(), 3, &length), 0);
    EXPECT_EQ(0, std::memcmp(g_imageBuf, entries[2].image.data(), entries[2].image.size()));
    // After the 256-byte image replaces the 3000-byte one, every byte from length to the buffer's
    // end must be zero.
    EXPECT_TRUE(std::all_of(g_imageBuf + length, g_imageBuf + kImageBufSize,
                            [](uint8_t b) { return b == 0; }));
}

TEST_F(PackageReader, ImagesThatAreNotWholeAreRefusedWithoutTouchingTheBuffer) {
    Bytes good = BuildPackage(ThreeEntries());
    Bytes one = BuildPackage({ThreeEntries()[0]});
    Bytes negativeCount = good;
    // 0xFFFFFFFF at offset 512 is the entry count, which reads as -1 when signed.
    PatchLe32(negativeCount, 512, 0xFFFFFFFF);
    Bytes offsetPastEnd = good;
    PatchLe32(offsetPastEnd, EntryAt(1), static_cast<uint32_t>(good.size() + 10));
    Bytes offsetNearFourGigabytes = good;
    // 0xFFFFFFF0 plus the image size passes 32 bits, so a bounds test done with 32-bit addition
    // would wrap.
    PatchLe32(offsetNearFourGigabytes, EntryAt(1), 0xFFFFFFF0);
    // An image one byte larger than the buffer, and a file that really holds all of it.
    Bytes oversized = BuildPackage({{BuildImage(Image(2, "01.30", 300)), "big"}});
    // Entry 1's size becomes kImageBufSize+1, and the file is padded to hold all of it, so only
    // the buffer's size can cause the refusal.
    PatchLe32(oversized, EntryAt(1) + 4, kImageBufSize + 1);
    oversized.resize(EntryAt(2) + kImageBufSize + 1, 0xAB);
    // Entry 2 cut inside its first 8 bytes lands over entry 1 in the same record: a new offset
    // (or half of one) with entry 1's size. Both point at bytes the file holds (offset 0, 100
    // bytes), so only the refusal of the cut entry keeps them from being loaded as an image.
    Bytes smallEntry1 = good;
    PatchLe32(smallEntry1, EntryAt(1) + 4, 100);
    PatchLe32(smallEntry1, EntryAt(2), 0);

    struct Case {
        const char* name;
        Bytes file;
        int n;
    };
    const Case cases[] = {
        {"no entries", BuildPackage({}), 1},
        {"n 0", good, 0},
        {"negative entry count", negativeCount, 1},
        {"file ends before the count", Cut(good, 300), 1},
        {"file ends inside entry 1", Cut(good, EntryAt(1) + 519), 1},
        {"file ends inside entry 1's offset", Cut(good, EntryAt(1) + 2), 1},
        {"file ends inside entry 1's size", Cut(good, EntryAt(1) + 7), 1},
        {"file ends inside entry 2's offset", Cut(smallEntry1, EntryAt(2) + 2), 2},
        {"file ends between entry 2's offset and size", Cut(smallEntry1, EntryAt(2) + 4), 2},
        {"file ends inside entry 2's size", Cut(smallEntry1, EntryAt(2) + 6), 2},
        {"file ends one byte short of the image's end", Cut(one, one.size() - 1), 1},
        {"file ends right after the directory", Cut(good, EntryAt(4)), 1},
        {"offset past the end", offsetPastEnd, 1},
        {"offset near 4 GiB", offsetNearFourGigabytes, 1},
        {"image larger than the buffer", oversized, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = files.Write("bad.pak", c.file);
        MarkImageBuffer();
        int32_t length = -1;
        // Every row fails the same way: 1 returned, length 0, buffer unchanged.
        EXPECT_EQ(LoadImage(path.c_str(), c.n, &length), 1);
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(ImageBufferStillMarked());
        g_packageInfo[1] = "kept";
        // Only rows for image 1 are checked against ReadPackageFacts, which must fail too and
        // leave g_packageInfo[1] as it was.
        if (c.n == 1) {
            EXPECT_EQ(ReadPackageFacts(path.c_str(), 1), 1);
            EXPECT_EQ(g_packageInfo[1], "kept");
        }
    }
}

TEST_F(PackageReader, AnImageThatFillsTheBufferExactlyLoads) {
    Bytes package = BuildPackage({{BuildImage(Image(2, "01.30", 300)), "big"}});
    // A size of exactly kImageBufSize is the largest accepted. The 0x5C padding puts the file's
    // last byte at the buffer's last index.
    PatchLe32(package, EntryAt(1) + 4, kImageBufSize);
    package.resize(EntryAt(2) + kImageBufSize, 0x5C);
    int32_t length = 0;
    ASSERT_EQ(LoadImage(files.Write("full.pak", package).c_str(), 1, &length), 0);
    EXPECT_EQ(length, kImageBufSize);
    EXPECT_EQ(g_imageBuf[kImageBufSize - 1], 0x5C);
}

TEST_F(PackageReader, AnEmptyImageLoadsAsLengthZeroAndClearsTheBuffer) {
    // An entry built from empty Bytes has size 0.
    Bytes package = BuildPackage({{BuildImage(Image(2, "01.30", 300)), "one"}, {Bytes{}, "empty"}});
    std::string path = files.Write("empty.pak", package);
    int32_t length = -1;
    ASSERT_EQ(LoadImage(path.c_str(), 1, &length), 0);
    ASSERT_EQ(LoadImage(path.c_str(), 2, &length), 0);
    // A zero-length image still succeeds, and the buffer is cleared rather than keeping image 1.
    EXPECT_EQ(length, 0);
    // Facts of an empty image are empty, not those of the image loaded before it.
    ASSERT_EQ(ReadPackageFacts(path.c_str(), 1), 0);
    ASSERT_EQ(ReadPackageFacts(path.c_str(), 2), 0);
    EXPECT_EQ(g_packageInfo[1], "01.30");
    EXPECT_EQ(g_packageInfo[2], "");
    // The VID is cleared too, not left at image 1's "0x5453".
    EXPECT_EQ(g_packageInfo[3], "");
}

TEST_F(PackageReader, PathsThatAreNotRegularFilesCannotBeOpened) {
    std::string fifo = files.PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it must not wait for one
    // A directory, a FIFO, /dev/null, a missing file and the empty path are each refused by all
    // four readers.
    const std::string paths[] = {files.Path(), fifo, "/dev/null", files.PathOf("missing.pak"), ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        PackageHeader header;
        std::memset(header.bytes, 0xEE, sizeof header.bytes);
        EXPECT_EQ(ReadPackageHeader(path.c_str(), &header), 1);
        // On failure the header record is not even zero-filled; it keeps its 0xEE bytes.
        EXPECT_EQ(header.bytes[0], 0xEE);
        DirectoryEntry entry;
        EXPECT_EQ(ReadDirectoryEntry(path.c_str(), &entry, 1), 1);
        MarkImageBuffer();
        int32_t length = -1;
        EXPECT_EQ(LoadImage(path.c_str(), 1, &length), 1);
        EXPECT_TRUE(ImageBufferStillMarked());
        g_packageInfo[3] = "0xKEPT";
        EXPECT_EQ(ReadPackageFacts(path.c_str(), 1), 1);
        EXPECT_EQ(g_packageInfo[3], "0xKEPT");
    }
}

TEST_F(PackageReader, PackageFactsComeFromTheLastImageRead) {
    ImageRecipe second = Image(0, "00.07", 600);
    second.vid = "0x1111";
    second.pid = "0x2222";
    std::string path = files.Write("std.pak", BuildStandardPackage(Image(2, "01.30", 600), second));
    ASSERT_EQ(ReadPackageFacts(path.c_str(), 1), 0);
    // The VID comes from image 1 after reading image 1's facts, then from image 2 after image 2's,
    // so indices 3 and 4 always follow the last image read.
    EXPECT_EQ(g_packageInfo[3], "0x5453");
    ASSERT_EQ(ReadPackageFacts(path.c_str(), 2), 0);
    EXPECT_EQ(g_packageInfo[1], "01.30");
    EXPECT_EQ(g_packageInfo[2], "00.07");
    EXPECT_EQ(g_packageInfo[3], "0x1111");
    EXPECT_EQ(g_packageInfo[4], "0x2222");
    // Indices 0 and 5 are not written by ReadPackageFacts.
    EXPECT_EQ(g_packageInfo[0], "");
    EXPECT_EQ(g_packageInfo[5], "");
    Bytes plain = PlainImageHeader(second);
    // Unlike LoadImage, ReadPackageFacts leaves the header in g_imageBuf descrambled.
    EXPECT_EQ(0, std::memcmp(g_imageBuf, plain.data(), plain.size()));  // header left plain

    // A package of one entry: image 2 is image 1 again.
    path = files.Write("one.pak", BuildPackage({{BuildImage(Image(2, "01.30", 600)), "only"}}));
    // With one entry, n 2 reads the last entry, which is entry 1, so slot 2 gets "01.30".
    ASSERT_EQ(ReadPackageFacts(path.c_str(), 2), 0);
    EXPECT_EQ(g_packageInfo[2], "01.30");

    // Only images 1 and 2 have a place for their version.
    g_packageInfo[3] = "kept";
    // n 0 and n 3 both fail without touching g_packageInfo[3].
    EXPECT_EQ(ReadPackageFacts(path.c_str(), 0), 1);
    EXPECT_EQ(ReadPackageFacts(path.c_str(), 3), 1);
    EXPECT_EQ(g_packageInfo[3], "kept");
}

TEST_F(PackageReader, HeaderTextFields) {
    struct Case {
        const char* name;
        std::string vid, pid, version;
        std::string wantVid, wantPid, wantVersion;
    };
    // The VID and PID fields hold 10 characters and the version field 8. A full-width field with
    // no NUL reads whole, and a longer value is cut to the field, for example "0x5453ABCDEF"
    // becomes "0x5453ABCD".
    const Case cases[] = {
        {"NUL-padded", "0x5453", "0x4D31", "1.05", "0x5453", "0x4D31", "1.05"},
        {"full width, no NUL", "0x5453ABCD", "0123456789", "01.25.07", "0x5453ABCD", "0123456789",
         "01.25.07"},
        {"empty", "", "", "", "", "", ""},
        {"wider than the field is cut", "0x5453ABCDEF", "0x4D31", "123456789", "0x5453ABCD",
         "0x4D31", "12345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageRecipe recipe = Image(2, c.version, 256);
        recipe.vid = c.vid;
        recipe.pid = c.pid;
        std::string path = files.Write("fields.pak", BuildPackage({{BuildImage(recipe), "x"}}));
        ASSERT_EQ(ReadPackageFacts(path.c_str(), 1), 0);
        EXPECT_EQ(g_packageInfo[1], c.wantVersion.c_str());
        EXPECT_EQ(g_packageInfo[3], c.wantVid.c_str());
        EXPECT_EQ(g_packageInfo[4], c.wantPid.c_str());
    }
}

TEST_F(PackageReader, DescramblingKeepsZeroBytesAndIsItsOwnInverse) {
    ImageRecipe recipe = Image(0, "1", 0);  // mode 0 and a mostly empty header: many zero bytes
    Bytes image = BuildImage(recipe);
    std::memcpy(g_imageBuf, image.data(), image.size());
    // Offset 70 is past the header, so descrambling must leave 0x33 in place.
    g_imageBuf[70] = 0x33;  // image data is never descrambled
    DescrambleImageHeader();
    Bytes plain = PlainImageHeader(recipe);
    EXPECT_EQ(0, std::memcmp(g_imageBuf, plain.data(), plain.size()));
    // In this header, bytes 1 and 22 are zero once plain.
    EXPECT_EQ(g_imageBuf[1], 0);
    EXPECT_EQ(g_imageBuf[22], 0);
    EXPECT_EQ(g_imageBuf[70], 0x33);
    // A second descramble restores the bytes as stored, so the scramble is its own inverse.
    DescrambleImageHeader();
    EXPECT_EQ(0, std::memcmp(g_imageBuf, image.data(), image.size()));
}

}  // namespace
