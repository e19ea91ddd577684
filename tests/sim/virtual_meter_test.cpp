/*
 * Tests VirtualMeter, which plays a meter's boot loader. Each flash target is erased by its own
 * command and then programmed with blocks cut from a BuildImage image, and every answer is a
 * four-byte little-endian word of status bits, with Word(0) meaning refused. The fixture makes
 * each meter start in update mode and opens one connection. Exchange feeds one message through
 * Receive and takes the first answer from the outbox, whose readyAtMs comes from the settings'
 * timings. Further tests cover named faults, power cycles, late arrival on the bus, and the flash
 * and traffic files written when the backend ends.
 */
#include "sim/virtual_meter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/block_header.h"
#include "sim/sim_backend.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builder.h"

namespace {

// The lowest byte comes first: 0x10 gives the bytes 10 00 00 00, the shape of every answer the
// meter sends.
std::string Word(uint32_t value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Repeatable filler from a seed. The i/251 term keeps the pattern from repeating every 256 bytes,
// as seed + i*7 alone would in a byte.
Bytes Firmware(size_t size, uint8_t seed) {
    Bytes firmware(size);
    for (size_t i = 0; i < size; ++i) firmware[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return firmware;
}

// The seed depends on the mode (mode 0 gives 1, mode 2 gives 63), so no two targets get the same
// firmware.
ImageRecipe Recipe(int mode, size_t firmwareSize) {
    ImageRecipe recipe;
    recipe.targetMode = mode;
    recipe.firmware = Firmware(firmwareSize, static_cast<uint8_t>(mode * 31 + 1));
    return recipe;
}

// Block k of an image from BuildImage, as the program sends it.
std::string Block(const Bytes& image, const FlashTarget& target, size_t k) {
    // Blocks sit back to back after the image header, each BlockLength bytes long, so block 2
    // starts at kImageHeaderSize + 2 * BlockLength.
    size_t at = kImageHeaderSize + k * target.BlockLength();
    return std::string(image.begin() + static_cast<long>(at),
                       image.begin() + static_cast<long>(at + target.BlockLength()));
}

// Each Make replaces the meter and opens a new connection on it, so no case inherits state from
// the one before.
class VirtualMeterTest : public ::testing::Test {
  protected:
    // Update mode is forced so that erase commands and blocks reach the boot loader rather than
    // the normal firmware.
    VirtualMeter& Make(MeterSettings settings = {}) {
        settings.startInUpdateMode = true;
        meter = std::make_shared<VirtualMeter>(settings);
        connection = meter->Connect();
        return *meter;
    }

    // Sends one message and takes the answer it produced, if any.
    std::optional<std::string> Exchange(std::string_view message) {
        meter->Receive(connection, reinterpret_cast<const uint8_t*>(message.data()),
                       message.size());
        // No answer, as from a silent fault, gives nullopt. Only the first queued answer is taken,
        // and its readyAtMs is not waited for.
        if (meter->Outbox().empty()) return std::nullopt;
        std::string bytes = meter->Outbox().front().bytes;
        meter->Outbox().pop_front();
        return bytes;
    }

    ManualClock clock;
    ScopedClock useClock_{clock};
    std::shared_ptr<VirtualMeter> meter;
    int connection = 0;
};

// Each target is erased and then given four blocks in the order its boot loader wants. Once all
// are done, every target must hold its own image, so one run must not disturb another.
TEST_F(VirtualMeterTest, ErasesAndProgramsEachTargetWithoutTouchingTheOthers) {
    Make();
    std::vector<ImageRecipe> recipes;
    for (const FlashTarget& target : kFlashTargets) {
        SCOPED_TRACE(target.mode);
        recipes.push_back(
            Recipe(target.mode, 3 * target.payload + 5));  // 4 blocks, the last padded
        Bytes image = BuildImage(recipes.back());

        EXPECT_EQ(Exchange(target.eraseCommand), Word(target.eraseBit));
        EXPECT_EQ(meter->Flash(target.mode), std::vector<uint8_t>(target.capacity, 0xFF));
        // The main controller's boot loader wants the block for its start address last.
        std::vector<size_t> order = target.firstBlockLast ? std::vector<size_t>{1, 2, 3, 0}
                                                          : std::vector<size_t>{0, 1, 2, 3};
        for (size_t k : order)
            EXPECT_EQ(Exchange(Block(image, target, k)), Word(target.programBit)) << k;
        EXPECT_EQ(meter->BlocksReceived(target.mode), 4);
        // Only the target that takes its start block last is sealed by that block.
        EXPECT_EQ(meter->Sealed(target.mode), target.firstBlockLast);
    }
    // recipes was filled in kFlashTargets order but is indexed by mode, which relies on the i-th
    // target having mode i.
    for (const FlashTarget& target : kFlashTargets) {
        EXPECT_EQ(meter->ProgrammedFlash(target.mode),
                  ExpectedFlash(recipes[static_cast<size_t>(target.mode)]))
            << target.mode;
        // Byte 4 * payload is the first one past the four blocks' payloads, so it must still read
        // as erased.
        EXPECT_EQ(meter->Flash(target.mode)[4 * target.payload], 0xFF);  // erased behind the image
    }
}

// Before any erase, each target reads back as kFactoryFill over its whole capacity, and nothing
// counts as programmed.
TEST_F(VirtualMeterTest, AnUnprogrammedTargetShowsItsFactoryContent) {
    Make();
    for (const FlashTarget& target : kFlashTargets) {
        EXPECT_EQ(meter->Flash(target.mode),
                  std::vector<uint8_t>(target.capacity, VirtualMeter::kFactoryFill));
        EXPECT_TRUE(meter->ProgrammedFlash(target.mode).empty());
    }
}

// Each case uses a fresh meter and replays the messages it accepts first; a refusal is Word(0)
// with that target's flash left unchanged. The main controller's run must start with block 1 and
// end with the held-back block 0, so block 1 is refused straight after block 0, and any block
// after the run's end is refused too.
TEST_F(VirtualMeterTest, RefusesABlockItCannotTrust) {
    const FlashTarget& second = kFlashTargets[0];
    const FlashTarget& main = kFlashTargets[2];
    Bytes secondImage = BuildImage(Recipe(0, 3 * second.payload));
    Bytes mainImage = BuildImage(Recipe(2, 3 * main.payload));
    auto secondBlock = [&](size_t k) { return Block(secondImage, second, k); };
    auto mainBlock = [&](size_t k) { return Block(mainImage, main, k); };
    std::string corrupted = secondBlock(0);
    // One bit 17 bytes past the block header is flipped, so the block no longer matches what
    // BuildImage produced.
    corrupted[second.header + 17] ^= 0x01;

    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::vector<std::string> accepted;  // erase commands and blocks taken before
        std::string refused;
        int mode;
    };
    std::vector<Case> cases = {
        {"before any erase", {}, {}, secondBlock(0), 0},
        {"out of order", {}, {"erase_am"}, secondBlock(1), 0},
        {"twice", {}, {"erase_am", secondBlock(0)}, secondBlock(0), 0},
        {"corrupted", {}, {"erase_am"}, corrupted, 0},
        {"one byte short", {}, {"erase_am"}, secondBlock(0).substr(0, second.BlockLength() - 1), 0},
        {"of another target", {}, {"erase_am"}, mainBlock(1), 0},
        {"after its erase failed", {{FaultKind::kEraseBitClear, 2}}, {"erase_am"}, mainBlock(1), 2},
        {"after the failed erase of another target",
         {{FaultKind::kEraseBitClear, 2}},
         {"erase_am", "erase_m0917\n"},
         secondBlock(0),
         0},
        {"in image order in mode 2", {}, {"erase_m0917\n", mainBlock(0)}, mainBlock(1), 2},
        {"after the run in mode 2 ended",
         {},
         {"erase_m0917\n", mainBlock(1), mainBlock(0)},
         mainBlock(2),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterSettings settings;
        settings.faults = c.faults;
        Make(settings);
        for (const std::string& message : c.accepted) {
            std::optional<std::string> answer = Exchange(message);
            ASSERT_TRUE(answer);
            // Only blocks must be accepted with a non-zero word. In the failed-erase cases the
            // erase itself is answered with Word(0) on purpose, so the earlier check asks only
            // that it be answered.
            if (message[0] == static_cast<char>(kBlockMarker)) {
                ASSERT_NE(*answer, Word(0));
            }
        }
        std::vector<uint8_t> before = meter->Flash(c.mode);
        // A refused message must leave the flash exactly as it was.
        EXPECT_EQ(Exchange(c.refused), Word(0));
        EXPECT_EQ(meter->Flash(c.mode), before);
    }
}

// The clock stands at 50 ms when both messages arrive, so the erase is ready at 50 + 800 = 850 and
// the block at 50 + 3 = 53. Each answer's time counts from its own arrival, not from the answer
// queued before it.
TEST_F(VirtualMeterTest, TakesTheTimeItsSettingsSay) {
    MeterSettings settings;
    settings.eraseMs = 800;
    settings.blockMs = 3;
    Make(settings);
    clock.SleepMs(50);
    Bytes image = BuildImage(Recipe(3, 10));
    meter->Receive(connection, reinterpret_cast<const uint8_t*>("erase_m0606\n"), 12);
    ASSERT_EQ(meter->Outbox().size(), 1u);
    EXPECT_EQ(meter->Outbox().front().readyAtMs, 850u);
    meter->Outbox().clear();
    // A 10-byte image for mode 3 is a single block 0.
    std::string block = Block(image, kFlashTargets[3], 0);
    meter->Receive(connection, reinterpret_cast<const uint8_t*>(block.data()), block.size());
    ASSERT_EQ(meter->Outbox().size(), 1u);
    EXPECT_EQ(meter->Outbox().front().readyAtMs, 53u);
}

// Each fault is played against one erase and two blocks of target 0. Answers are to the erase,
// block 0 and block 1, with nullopt for silence. A fault's second field names a target, -1 for
// any, and its third names a block. Present and Generation show whether the meter left the bus.
TEST_F(VirtualMeterTest, PlaysItsNamedFaults) {
    const FlashTarget& target = kFlashTargets[0];
    Bytes image = BuildImage(Recipe(0, 3 * target.payload));
    const std::string erased = Word(target.eraseBit);
    const std::string programmed = Word(target.programBit);
    const std::optional<std::string> none;

    struct Case {
        Fault fault;
        std::vector<std::optional<std::string>> answers;  // to the erase, block 0, block 1
        bool present;
    };
    Case cases[] = {
        {{FaultKind::kEraseSilent}, {none, Word(0), Word(0)}, true},
        {{FaultKind::kEraseShort}, {"err", Word(0), Word(0)}, true},
        {{FaultKind::kEraseBitClear}, {Word(0), Word(0), Word(0)}, true},
        {{FaultKind::kBlockSilent, -1, 1}, {erased, programmed, none}, true},
        {{FaultKind::kBlockShort, -1, 1}, {erased, programmed, "err"}, true},
        {{FaultKind::kBlockBitClear, -1, 1}, {erased, programmed, Word(0)}, true},
        {{FaultKind::kDropAtBlock, -1, 1}, {erased, programmed, none}, false},
        // Restarted by the drop, the boot loader has forgotten the erase: blocks need a new one.
        {{FaultKind::kEraseDrop}, {none, Word(0), Word(0)}, false},
        // A fault placed on another target or block leaves this run alone.
        {{FaultKind::kEraseSilent, 3}, {erased, programmed, programmed}, true},
        {{FaultKind::kBlockSilent, 2, 1}, {erased, programmed, programmed}, true},
        {{FaultKind::kBlockBitClear, 0, 2}, {erased, programmed, programmed}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FaultToText(c.fault));
        MeterSettings settings;
        settings.faults = {c.fault};
        Make(settings);
        uint64_t generation = meter->Generation();
        std::vector<std::optional<std::string>> answers = {Exchange(target.eraseCommand),
                                                           Exchange(Block(image, target, 0)),
                                                           Exchange(Block(image, target, 1))};
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(meter->Present(), c.present);
        // The generation changes exactly when the fault took the meter off the bus.
        EXPECT_EQ(meter->Generation() != generation, !c.present);
    }
}

// Each identify fault is asked in both starting modes. A fault tied with in= acts only in that
// mode, and the other mode gives the normal reply of the mode it is in.
TEST_F(VirtualMeterTest, PlaysIdentifyFaultsInTheModeTheyAreTiedTo) {
    const std::string normal = MeterSettings{}.NormalReply();
    const std::string update = MeterSettings{}.UpdateReply();
    const std::optional<std::string> none;
    struct Case {
        const char* fault;
        std::optional<std::string> inNormal, inUpdate;  // the reply to "*idn?"
        bool leavesBus;
    };
    const Case cases[] = {
        {"idn-silent", none, none, false},
        {"idn-short", "Tessal", "Tessal", false},
        {"idn-short in=update", normal, "Tessal", false},
        {"idn-silent in=normal", none, update, false},
        {"idn-drop", none, none, true},
        {"idn-drop in=update", normal, none, true},
    };
    for (const Case& c : cases) {
        for (bool updateMode : {false, true}) {
            SCOPED_TRACE(std::string(c.fault) +
                         (updateMode ? " asked in update mode" : " asked in normal mode"));
            std::string error;
            MeterSettings settings;
            settings.faults = {*ParseFault(c.fault, &error)};
            settings.startInUpdateMode = updateMode;
            meter = std::make_shared<VirtualMeter>(settings);
            connection = meter->Connect();
            const std::optional<std::string>& expected = updateMode ? c.inUpdate : c.inNormal;
            EXPECT_EQ(Exchange("*idn?\n"), expected);
            // The meter leaves the bus only if its fault is a drop and it fired in this mode.
            bool dropped = c.leavesBus && !expected;
            EXPECT_EQ(meter->Present(), !dropped);
            if (!dropped) continue;
            // Back as after a reset: its firmware is whole, so in normal mode.
            clock.SleepMs(settings.switchMs);
            EXPECT_TRUE(meter->Present());
            EXPECT_FALSE(meter->InUpdateMode());
        }
    }
}

// The person at the bench switches the meter off and on: the faults are gone, the flash stays,
// and the meter comes back in the mode its firmware calls for.
// A meter plugged in after the start: off the bus until its time, then there for good.
TEST_F(VirtualMeterTest, ArrivesOnTheBusWhenItsScenarioSays) {
    clock.SleepMs(500);  // the scenario starts when the meter is made, not at clock zero
    MeterSettings settings;
    settings.arriveMs = 5000;
    // arriveMs counts from construction at 500 ms, so the meter is absent at 5499 ms and present
    // from 5500 ms.
    VirtualMeter late(settings);
    clock.SleepMs(4999);
    EXPECT_FALSE(late.Present());
    clock.SleepMs(1);
    EXPECT_TRUE(late.Present());
    // A meter with default settings is on the bus at once.
    EXPECT_TRUE(VirtualMeter(MeterSettings{}).Present());
}

// Each case sends messages in update mode and then power-cycles. The firmware counts as whole when
// nothing is erased, or when every erased target got all its blocks accepted, the held-back block
// included. A meter whose firmware is not whole comes back in update mode.
TEST_F(VirtualMeterTest, PowerCycleClearsFaultsAndBootsAsTheFirmwareSays) {
    const FlashTarget& main = kFlashTargets[2];
    const FlashTarget& second = kFlashTargets[0];
    Bytes mainImage = BuildImage(Recipe(2, 3 * main.payload));
    Bytes secondImage = BuildImage(Recipe(0, 3 * second.payload));
    std::vector<std::string> mainRun = {"erase_m0917\n", Block(mainImage, main, 1),
                                        Block(mainImage, main, 2), Block(mainImage, main, 0)};
    std::vector<std::string> secondRun = {"erase_am", Block(secondImage, second, 0),
                                          Block(secondImage, second, 1),
                                          Block(secondImage, second, 2)};
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::vector<std::string> sent;  // in update mode, before the power cycle
        bool whole;
    };
    const std::vector<Case> cases = {
        {"nothing done", {}, {}, true},
        {"both images programmed", {}, join(mainRun, secondRun), true},
        {"main controller erased", {}, {"erase_m0917\n"}, false},
        {"main controller without its held-back block",
         {},
         {mainRun.begin(), mainRun.end() - 1},
         false},
        {"main controller refused its held-back block",
         {{FaultKind::kBlockBitClear, 2, 2}},
         mainRun,
         false},
        {"second controller erased after a whole main controller",
         {},
         join(mainRun, {"erase_am"}),
         false},
        {"second controller's last block unanswered",
         {{FaultKind::kBlockSilent, 0, 2}},
         join(mainRun, secondRun),
         false},
        {"erase answered without its bit", {{FaultKind::kEraseBitClear, 0}}, {"erase_am"}, false},
        {"gone for good after the switch", {{FaultKind::kNoReturn}}, {"syst:update\n"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterSettings settings;
        settings.faults = c.faults;
        // The silent identify fault added to every case shows that the cycle clears faults: the
        // *idn? sent before it gets no reply, the one after it does.
        settings.faults.push_back({FaultKind::kIdnSilent});
        Make(settings);
        for (const std::string& message : c.sent) Exchange(message);
        std::vector<uint8_t> mainFlash = meter->Flash(2), secondFlash = meter->Flash(0);
        uint64_t generation = meter->Generation();
        // Receive is called directly, so no answer is taken from the outbox.
        meter->Receive(connection, reinterpret_cast<const uint8_t*>("*idn?\n"), 6);

        meter->PowerCycle();
        EXPECT_EQ(meter->FirmwareWhole(), c.whole);
        EXPECT_EQ(meter->InUpdateMode(), !c.whole);
        EXPECT_TRUE(meter->Present());
        EXPECT_NE(meter->Generation(), generation);  // every earlier connection is dead
        EXPECT_EQ(meter->Flash(2), mainFlash);
        EXPECT_EQ(meter->Flash(0), secondFlash);
        EXPECT_TRUE(meter->Settings().faults.empty());
        connection = meter->Connect();
        EXPECT_EQ(Exchange("*idn?\n"), c.whole ? settings.NormalReply() : settings.UpdateReply());
        // The normal firmware ignores blocks; the boot loader wants a new erase first.
        EXPECT_EQ(Exchange(Block(secondImage, second, 0)),
                  c.whole ? std::nullopt : std::optional<std::string>(Word(0)));
    }

    // No-instrument is the one fault the cycle keeps, so a meter that was never on the bus stays
    // off it.
    MeterSettings absent;
    absent.faults = {{FaultKind::kNoInstrument}, {FaultKind::kIdnSilent}};
    Make(absent);
    meter->PowerCycle();
    EXPECT_FALSE(meter->Present());
    EXPECT_EQ(meter->Settings().faults, (std::vector<Fault>{{FaultKind::kNoInstrument}}));
}

// Releasing the SimBackend writes one file per target, holding only its programmed part and empty
// where nothing was programmed. It also writes traffic.txt with one line per received message,
// bytes outside plain text escaped as \xHH. The output folder does not exist beforehand.
TEST_F(VirtualMeterTest, WritesItsFlashToTheScenarioFolderAtTheEnd) {
    TempDir root;
    MeterSettings settings;
    settings.flashOutput = root.PathOf("run/flash");  // not there yet
    Make(settings);
    ImageRecipe recipe = Recipe(1, 2 * kFlashTargets[1].payload);
    Bytes image = BuildImage(recipe);
    auto backend = std::make_unique<SimBackend>(meter);
    ASSERT_EQ(Exchange("erase_p\n"), Word(0x10));
    for (size_t k = 0; k < 2; ++k)
        ASSERT_EQ(Exchange(Block(image, kFlashTargets[1], k)), Word(0x20));
    backend.reset();

    for (const FlashTarget& target : kFlashTargets) {
        Bytes written;
        std::string error;
        ASSERT_TRUE(
            ReadFile(settings.flashOutput + "/target" + std::to_string(target.mode) + ".bin",
                     &written, &error))
            << error;
        EXPECT_EQ(written, target.mode == 1 ? ExpectedFlash(recipe) : Bytes{}) << target.mode;
    }
    Bytes traffic;
    std::string error;
    ASSERT_TRUE(ReadFile(settings.flashOutput + "/traffic.txt", &traffic, &error)) << error;
    const std::string text(traffic.begin(), traffic.end());
    // "erase_p" followed by \x0A is 11 characters, and the line's newline makes 12.
    EXPECT_EQ(text.substr(0, 12), "erase_p\\x0A\n");
    EXPECT_EQ(text.substr(12, 4), "\\xAB");  // the first block's marker
    // Three lines: the erase and two blocks.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
