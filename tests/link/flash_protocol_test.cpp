/*
 * Drives EraseFlash and ProgramFlash against a simulated meter. Each test checks what went over
 * the bus, what the console and the log show, the status globals, and what the meter holds in
 * flash afterwards. A test builds an image with BuildImage, copies it into g_imageBuf as loading a
 * package would, and compares the bytes sent with the image's own blocks as Block finds them.
 * ConnectUpdateMode gives a meter whose boot loader answers every command. ConnectScripted gives
 * one that only replays fixed four-byte answers, so a test picks the exact word each block gets.
 * Sent and Log see only what happened after the connect.
 */
#include "link/flash_protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "link/instrument_session.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tools/package_builder.h"

namespace {

// Builds the four-byte little-endian word a meter answers with; for example, 0x2 becomes the bytes
// 02 00 00 00.
std::string Word(uint32_t value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The bytes depend on the mode, the offset and the 256-byte block index. Blocks of one image
// therefore differ from each other and from other modes' images, so a block sent in the wrong
// place or order fails the comparison.
ImageRecipe Recipe(int mode, size_t firmwareSize) {
    ImageRecipe recipe;
    recipe.targetMode = mode;
    recipe.firmware.resize(firmwareSize);
    for (size_t i = 0; i < firmwareSize; ++i)
        recipe.firmware[i] = static_cast<uint8_t>(mode * 29 + i * 13 + i / 256);
    return recipe;
}

// Block k of an image built with `length`-byte blocks, as it stands in the image.
std::string Block(const Bytes& image, size_t length, size_t k) {
    // Blocks follow the header back to back, so block 2 of an image with 264-byte blocks starts at
    // kImageHeaderSize + 528.
    size_t at = kImageHeaderSize + k * length;
    return std::string(image.begin() + static_cast<long>(at),
                       image.begin() + static_cast<long>(at + length));
}

class FlashProtocol : public MeterFixture {
  protected:
    // A meter on the bus and connected; what it received and what was logged from here on is
    // what the test looks at.
    VirtualMeter& Connect(const MeterSettings& settings) { return ConnectTo(settings); }

    // A meter in its update mode, as the sequencer finds it before programming.
    VirtualMeter& ConnectUpdateMode(std::vector<Fault> faults = {}) {
        return ConnectTo(UpdateModeMeter(std::move(faults)));
    }

    // A meter that answers from a script instead of its boot loader: in normal mode it ignores
    // erase commands and blocks, so every read takes the next of `answers`; with none left the
    // read times out.
    void ConnectScripted(const std::vector<std::string>& answers) {
        Connect(MeterSettings{});
        for (const std::string& answer : answers) Meter().Outbox().push_back({answer, 0, 0});
    }

    // Puts `image` into the image buffer as loading a package does, over whatever was there.
    static int32_t Load(const Bytes& image) {
        std::memcpy(g_imageBuf, image.data(), image.size());
        return static_cast<int32_t>(image.size());
    }

    std::vector<std::string> Sent() const { return SentSinceMark(); }
    std::string Log() const { return LogSinceMark(); }
};

TEST_F(FlashProtocol, ErasesAndProgramsEachTarget) {
    // Mode 1 uses 32-byte payloads in 38-byte blocks; the others use 256 in 264. Mode 2 holds
    // image block 0 back and sends it after the rest, so its progress line names only blocks 1 and
    // 2, 0x10100 and 0x10200. Every other mode prints one address per block, 256 or 32 apart.
    struct Row {
        signed char mode;
        std::string erase;
        size_t payload;
        size_t blockLength;
        std::vector<size_t> order;  // image blocks in the order they go out
        const char* progress;
        uint32_t eraseBit;
    } rows[] = {
        {0, std::string("erase_am", 8), 256, 264, {0, 1, 2}, "\r0x2000\r0x2100\r0x2200\n", 0x1},
        {1, "erase_p\n", 32, 38, {0, 1, 2}, "\r0xee00\r0xee20\r0xee40\n", 0x10},
        {2, "erase_m0917\n", 256, 264, {1, 2, 0}, "\r0x10100\r0x10200\n", 0x100},
        {3, "erase_m0606\n", 256, 264, {0, 1, 2}, "\r0x6000\r0x6100\r0x6200\n", 0x100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        ConnectUpdateMode();
        ImageRecipe recipe = Recipe(row.mode, 3 * row.payload - 9);  // the last payload padded
        Bytes image = BuildImage(recipe);
        ASSERT_EQ(image.size(), kImageHeaderSize + 3 * row.blockLength);
        int32_t size = Load(image);

        ASSERT_TRUE(EraseFlash(row.mode));
        // After a successful erase g_statusWord equals the row's erase bit; modes 2 and 3 share
        // 0x100.
        EXPECT_EQ(g_statusWord, row.eraseBit);
        ASSERT_TRUE(ProgramFlash(row.mode, size));
        // ProgramFlash keeps the size it was given in g_imageSize.
        EXPECT_EQ(g_imageSize, size);

        std::vector<std::string> expected = {row.erase};
        for (size_t k : row.order) expected.push_back(Block(image, row.blockLength, k));
        EXPECT_EQ(Sent(), expected);
        EXPECT_EQ(console.output, row.progress);
        EXPECT_EQ(Log(), "<-- Erase Flash......\n<-- Program Flash......\n");
        // Matching ExpectedFlash means the meter took every block, the held-back one of mode 2
        // included.
        EXPECT_EQ(Meter().ProgrammedFlash(row.mode), ExpectedFlash(recipe));
    }
}

TEST_F(FlashProtocol, TestsExactlyTheTargetsProgramBit) {
    struct Row {
        signed char mode;
        uint32_t programBit;
        std::string output;
    } rows[] = {
        {0, 0x2, "\r0x2000--> 0x0fffffffd\n0x2100\nprogram datas err!!\n"},
        {1, 0x20, "\r0xee00--> 0x0ffffffdf\n0xee20\nprogram datas err!!\n"},
        {2, 0x200, "\r0x10100--> 0x0fffffdff\n0x10200\nprogram datas err!!\n"},
        {3, 0x200, "\r0x6000--> 0x0fffffdff\n0x6100\nprogram datas err!!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        // The first block sees only its bit, the second every bit but its own.
        ConnectScripted({Word(row.programBit), Word(~row.programBit)});
        int32_t size = Load(BuildImage(Recipe(row.mode, 3 * 256)));
        // The first block is accepted and its address printed. The second answer lacks only the
        // program bit, so the block fails although every other bit is set, and the console shows
        // the word and then that block's address. For mode 2 these are image blocks 1 and 2, and
        // its held-back block never goes out.
        EXPECT_FALSE(ProgramFlash(row.mode, size));
        EXPECT_EQ(Sent().size(), 2u);
        EXPECT_EQ(console.output, row.output);
    }
}

TEST_F(FlashProtocol, BlockCountFollowsTheImageSize) {
    const size_t length = 264;
    Bytes image = BuildImage(Recipe(0, 4 * 256));
    // A remainder after the last whole block makes one more block only at two bytes or more: 70 +
    // 3*264 + 1 still sends three blocks, while + 2 sends four. With nothing after the header,
    // mode 0 sends no block and succeeds, printing only the closing line feed. A size of 0 counts
    // as no image and fails before anything is sent.
    struct Row {
        const char* name;
        int32_t size;
        size_t blocks;
        bool result;
        const char* output;
        const char* log;
    } rows[] = {
        {"three whole blocks", 70 + 3 * 264, 3, true, "\r0x2000\r0x2100\r0x2200\n",
         "<-- Program Flash......\n"},
        {"2 bytes of a fourth", 70 + 3 * 264 + 2, 4, true, "\r0x2000\r0x2100\r0x2200\r0x2300\n",
         "<-- Program Flash......\n"},
        {"1 byte of a fourth", 70 + 3 * 264 + 1, 3, true, "\r0x2000\r0x2100\r0x2200\n",
         "<-- Program Flash......\n"},
        {"header and one byte", 71, 0, true, "\n", "<-- Program Flash......\n"},
        {"empty", 0, 0, false, "", "load.bin is null!!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Four answers, each carrying the mode 0 program bit, are enough for the longest row.
        ConnectScripted(std::vector<std::string>(4, Word(0x2)));
        // An earlier, longer image left its bytes behind this one.
        std::memset(g_imageBuf, 0xEE, static_cast<size_t>(70 + 5 * 264));
        Load(image);
        EXPECT_EQ(ProgramFlash(0, row.size), row.result);
        std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), row.blocks);
        for (size_t k = 0; k < row.blocks; ++k) {
            // Expected block k is the image cut at the given size, then zero-filled to 264 bytes.
            // For 70 + 3*264 + 2, the fourth block is 2 image bytes and 262 zeros.
            std::string inImage =
                Block(image, length, k).substr(0, static_cast<size_t>(row.size) - 70 - k * length);
            inImage.resize(length, '\0');  // past the image end: zero, not the earlier image
            EXPECT_EQ(sent[k], inImage) << k;
        }
        EXPECT_EQ(console.output, row.output);
        EXPECT_EQ(Log(), row.log);
    }
}

TEST_F(FlashProtocol, AOneBlockMainImageGoesOutAsTheHeldBackBlock) {
    ConnectUpdateMode();
    ImageRecipe recipe = Recipe(2, 100);
    Bytes image = BuildImage(recipe);
    ASSERT_TRUE(EraseFlash(2));
    ASSERT_TRUE(ProgramFlash(2, Load(image)));
    // The 100 firmware bytes make one block, which is both first and held back. It goes out right
    // after the erase, and g_heldBlockLen records its 264 bytes. No address is printed for it,
    // only the closing line feed.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"erase_m0917\n", Block(image, 264, 0)}));
    EXPECT_EQ(g_heldBlockLen, 264);
    EXPECT_EQ(console.output, "\n");
    EXPECT_TRUE(Meter().Sealed(2));
    EXPECT_EQ(Meter().ProgrammedFlash(2), ExpectedFlash(recipe));
}

TEST_F(FlashProtocol, AFinalPartialBlockIsZeroFilledAndTheMeterTakesIt) {
    // The last payload holds 10 firmware bytes, then zero padding that the image leaves out.
    ImageRecipe recipe = Recipe(3, 2 * 256 + 10);
    recipe.fill = 0;
    Bytes image = BuildImage(recipe);
    // The size ends after the 10 firmware bytes and drops the 246 padding bytes of the last block,
    // so ProgramFlash must supply them as zeros. fill = 0 makes those zeros match ExpectedFlash;
    // the 0x77 left behind the image would not.
    int32_t size = static_cast<int32_t>(image.size()) - (256 - 10);
    ConnectUpdateMode();
    std::memset(g_imageBuf, 0x77, static_cast<size_t>(70 + 4 * 264));  // an earlier, longer image
    Load(image);
    ASSERT_TRUE(EraseFlash(3));
    EXPECT_TRUE(ProgramFlash(3, size));
    EXPECT_EQ(Meter().ProgrammedFlash(3), ExpectedFlash(recipe));
}

TEST_F(FlashProtocol, ABlockNeverReachesPastTheImageBuffer) {
    const int64_t lastInside = (kImageBufSize - 70) / 264;  // the block that straddles the end
    const size_t bytesInside = static_cast<size_t>(kImageBufSize - (70 + lastInside * 264));
    // There is one answer per block inside the buffer, lastInside + 1 in all.
    ConnectScripted(std::vector<std::string>(static_cast<size_t>(lastInside + 1), Word(0x2)));
    // Block markers all the way to the end of the buffer, and an image size beyond it.
    std::memset(g_imageBuf, 0xAB, sizeof g_imageBuf);

    EXPECT_FALSE(ProgramFlash(0, kImageBufSize + 1000));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), static_cast<size_t>(lastInside + 1));
    // The straddling block carries the bytesInside bytes the buffer has and zeros for the rest.
    EXPECT_EQ(sent.back(), std::string(bytesInside, '\xAB') + std::string(264 - bytesInside, '\0'));
    char address[16];
    // The log names the first block wholly past the buffer, at 0x2000 plus 256 per block, and the
    // call fails without sending it.
    std::snprintf(address, sizeof address, "0x%x\n",
                  static_cast<unsigned>(0x2000 + (lastInside + 1) * 256));
    EXPECT_EQ(Log(), std::string("<-- Program Flash......\n") + address +
                         "load.bin program datas err!!\n");
}

TEST_F(FlashProtocol, AMainImageWithoutABlockSendsNothing) {
    ConnectUpdateMode();
    ASSERT_TRUE(EraseFlash(2));
    // Mode 2 needs a block to hold back. Sizes 71, 70 and 2 hold none, so ProgramFlash fails, logs
    // it and sends or prints nothing, whereas mode 0 succeeds at 71 with no block.
    ASSERT_TRUE(ProgramFlash(2, Load(BuildImage(Recipe(2, 256)))));  // leaves a held-back block
    size_t before = Sent().size();
    for (int32_t size : {71, 70, 2}) {
        SCOPED_TRACE(size);
        // The log and console are cleared so that each size's output stands alone.
        g_logText.Empty();
        console.output.clear();
        EXPECT_FALSE(ProgramFlash(2, size));
        EXPECT_EQ(Sent().size(), before);
        EXPECT_EQ(g_logText, "<-- Program Flash......\nload.bin has no block!!\n");
        EXPECT_EQ(console.output, "");
    }
}

TEST_F(FlashProtocol, ANegativeImageSizeIsNoImage) {
    ConnectUpdateMode();
    Load(BuildImage(Recipe(2, 256)));
    for (signed char mode = 0; mode < 4; ++mode) {
        // For each valid mode, every negative size down to INT32_MIN gets the same message as size
        // 0, and nothing goes out.
        for (int32_t size : {-1, -264, INT32_MIN}) {
            g_logText.Empty();
            EXPECT_FALSE(ProgramFlash(mode, size)) << size;
            EXPECT_EQ(g_logText, "load.bin is null!!\n");
        }
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(console.output, "");
}

TEST_F(FlashProtocol, AModeOutsideTheTableSendsNothing) {
    ConnectUpdateMode();
    int32_t size = Load(BuildImage(Recipe(0, 256)));
    // Modes 4 and 5 lie above the four targets, and -1 and -128 lie below them; the erase and the
    // program call each log their own line.
    for (signed char mode : {4, 5, -1, -128}) {
        SCOPED_TRACE(static_cast<int>(mode));
        g_logText.Empty();
        EXPECT_FALSE(EraseFlash(mode));
        EXPECT_FALSE(ProgramFlash(mode, size));
        EXPECT_EQ(g_logText, "input err mode\ninput err mode\n");
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(console.output, "");
}

TEST_F(FlashProtocol, EraseAnswers) {
    struct Row {
        const char* name;
        std::vector<Fault> faults;
        bool result;
        const char* log;
        uint64_t waitedMs;
    } rows[] = {
        {"erase bit clear", {{FaultKind::kEraseBitClear}}, true, "<-- Erase Flash......\n", 0},
        {"never answered",
         {{FaultKind::kEraseSilent}},
         false,
         "<-- Erase Flash......\n--> erase cmd fail!\n",
         kIoTimeoutMs},
        {"not 4 bytes", {{FaultKind::kEraseShort}}, false, "<-- Erase Flash......\n--> err\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectUpdateMode(row.faults);
        // The sentinel shows whether the erase wrote g_statusWord. On success it holds the meter's
        // answer, which is 0 with the erase bit clear, so that bit does not decide success. Both
        // failures leave the sentinel in place.
        g_statusWord = 0xDEAD;
        uint64_t start = clock.NowMs();
        EXPECT_EQ(EraseFlash(1), row.result);
        EXPECT_EQ(Log(), row.log);
        // Only the silent meter makes EraseFlash wait, for the whole kIoTimeoutMs; a short answer
        // fails at once.
        EXPECT_EQ(clock.NowMs() - start, row.waitedMs);
        EXPECT_EQ(g_statusWord, row.result ? 0u : 0xDEADu);
        EXPECT_EQ(console.output, "");
    }
}

TEST_F(FlashProtocol, ProgrammingStopsAtTheFirstFailedBlock) {
    struct Row {
        const char* name;
        signed char mode;
        Fault fault;
        size_t sentBlocks;  // the failed one included
        const char* output;
    } rows[] = {
        // clang-format off
        {"no answer", 0, {FaultKind::kBlockSilent, -1, 1}, 2,
         "\r0x2000--> NOT VI_SUCCESS!\n--> program cmd fail!\n"},
        {"meter leaves the bus", 0, {FaultKind::kDropAtBlock, -1, 1}, 2,
         "\r0x2000--> NOT VI_SUCCESS!\n--> program cmd fail!\n"},
        {"answer not 4 bytes", 0, {FaultKind::kBlockShort, -1, 1}, 2,
         "\r0x2000--> err\n--> program cmd fail!\n"},
        {"program bit clear", 0, {FaultKind::kBlockBitClear, -1, 1}, 2,
         "\r0x2000--> 0x00\n0x2100\nprogram datas err!!\n"},
        {"held-back: no answer", 2, {FaultKind::kBlockSilent, -1, 2}, 3,
         "\r0x10100\r0x10200--> NOT VI_SUCCESS!\n--> program cmd fail!\n"},
        {"held-back: answer not 4 bytes", 2, {FaultKind::kBlockShort, -1, 2}, 3,
         "\r0x10100\r0x10200--> err\n--> program cmd fail!\n"},
        {"held-back: program bit clear", 2, {FaultKind::kBlockBitClear, -1, 2}, 3,
         "\r0x10100\r0x10200--> 0x00\nprogram datas err!!\n"},
        // clang-format on
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each fault hits the second block sent, or in the held-back rows mode 2's third block,
        // its held-back one, as sentBlocks shows. No answer and a meter leaving the bus both print
        // NOT VI_SUCCESS, and a short answer prints err, each followed by program cmd fail!. A
        // clear program bit prints the word, then the failed block's address unless it is the
        // held-back block.
        ConnectUpdateMode({row.fault});
        ASSERT_TRUE(EraseFlash(row.mode));
        size_t afterErase = Log().size();
        EXPECT_FALSE(ProgramFlash(row.mode, Load(BuildImage(Recipe(row.mode, 3 * 256)))));
        EXPECT_EQ(console.output, row.output);
        // Block failures go to the console only; the log gains just the program line.
        EXPECT_EQ(Log().substr(afterErase), "<-- Program Flash......\n");
        EXPECT_EQ(Sent().size(), 1 + row.sentBlocks);  // nothing after the failed block
    }
}

TEST_F(FlashProtocol, ABlockWithoutMarkerStopsBeforeItIsSent) {
    ConnectUpdateMode();
    ImageRecipe recipe = Recipe(0, 3 * 256);
    Bytes image = BuildImage(recipe);
    // This byte opens block 2 of mode 0, so the third block is refused before it is sent.
    image[70 + 2 * 264] = 0xAC;
    ASSERT_TRUE(EraseFlash(0));
    EXPECT_FALSE(ProgramFlash(0, Load(image)));
    EXPECT_EQ(
        Log(),
        "<-- Erase Flash......\n<-- Program Flash......\n0x2200\nload.bin program datas err!!\n");
    // Blocks 0 and 1 were accepted, so both addresses are printed with no closing line feed, while
    // the refused block's address 0x2200 goes to the log instead.
    EXPECT_EQ(console.output, "\r0x2000\r0x2100");
    EXPECT_EQ(Sent().size(), 3u);
    // What was acknowledged stays programmed.
    Bytes expected = ExpectedFlash(recipe);
    // Two 256-byte payloads were acknowledged, so 512 bytes are expected.
    expected.resize(2 * 256);
    EXPECT_EQ(Meter().ProgrammedFlash(0), expected);
}

}  // namespace
