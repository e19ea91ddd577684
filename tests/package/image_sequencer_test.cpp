#include "package/image_sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/flash_targets.h"
#include "link/instrument_session.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/package_builder.h"

namespace {

ImageRecipe Firmware(int mode, const std::string& version, size_t bytes) {
    ImageRecipe recipe;
    recipe.targetMode = mode;
    recipe.version = version;
    recipe.firmware.resize(bytes);
    for (size_t i = 0; i < bytes; ++i)
        recipe.firmware[i] = static_cast<uint8_t>(i * 31 + mode + i / 256);
    return recipe;
}

// The images of an update for the virtual meter's defaults (01.20-05-01, 0x5453/0x4D31).
ImageRecipe MainImage() {
    return Firmware(2, "01.25", 3000);
}  // 12 blocks
ImageRecipe SecondImage() {
    return Firmware(0, "05", 1000);
}  // 4 blocks

std::string BlockName(uint32_t address) {
    char text[32];
    std::snprintf(text, sizeof text, "block 0x%x", address);
    return text;
}

// A message to the meter as a test reads it: a block by its address, a command as it is.
std::string Describe(const std::string& message) {
    if ((message.size() == 264 || message.size() == 38) &&
        static_cast<uint8_t>(message[0]) == 0xAB) {
        size_t addressBytes = message.size() == 264 ? 4 : 2;
        uint32_t address = 0;
        for (size_t i = 0; i < addressBytes; ++i)
            address |= static_cast<uint32_t>(static_cast<uint8_t>(message[1 + i])) << (8 * i);
        return BlockName(address);
    }
    return message;
}

std::string Progress(uint32_t first, uint32_t step, int count) {
    std::string out;
    char text[32];
    for (int k = 0; k < count; ++k) {
        std::snprintf(text, sizeof text, "\r0x%x", first + step * static_cast<uint32_t>(k));
        out += text;
    }
    return out;
}

class Sequencer : public MeterFixture {
  protected:
    std::string WritePackage(const Bytes& package) { return files.Write("update.pak", package); }
    std::string StandardPackage() {
        return WritePackage(BuildStandardPackage(MainImage(), SecondImage()));
    }

    // Connects to the meter; what it receives and what is printed from here on is the op's.
    void Connect(const MeterSettings& settings) { ConnectTo(settings); }
    void ConnectUpdateMode(std::vector<Fault> faults = {}) {
        ConnectTo(UpdateModeMeter(std::move(faults)));
    }

    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        for (const std::string& message : SentSinceMark()) sent.push_back(Describe(message));
        return sent;
    }
    std::string NewLog() const { return LogSinceMark(); }

    int Run(const std::string& path, int op) {
        return RunImageOp(path.c_str(), (files.Path() + "/").c_str(), op);
    }

    TempDir files;
};

TEST_F(Sequencer, AWholeUpdateProgramsBothImages) {
    std::string path = StandardPackage();
    Connect(MeterSettings{});

    ASSERT_EQ(Run(path, 101), 0);
    ASSERT_EQ(Run(path, 102), 0);
    EXPECT_EQ(g_packageInfo[1], "01.25");
    EXPECT_EQ(g_packageInfo[2], "05");
    EXPECT_EQ(g_packageInfo[3], "0x5453");
    EXPECT_EQ(g_packageInfo[4], "0x4D31");
    EXPECT_TRUE(Sent().empty());  // the facts need no meter

    ASSERT_EQ(Run(path, 0), 0);
    EXPECT_TRUE(Meter().InUpdateMode());
    // Asked, told to switch, reconnected, asked again.
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{"*idn?\n", "syst:update\n", "L0", "*idn?\n", "*idn?\n"}));
    EXPECT_EQ(windows.sleeps.back(), 100u);  // the reconnect's wait after the lock
    EXPECT_EQ(g_logText.Find("devbice : "), 0);

    ASSERT_EQ(Run(path, 1), 0);
    ASSERT_EQ(Run(path, 2), 0);
    EXPECT_EQ(Meter().ProgrammedFlash(2), ExpectedFlash(MainImage()));
    EXPECT_EQ(Meter().ProgrammedFlash(0), ExpectedFlash(SecondImage()));
    EXPECT_TRUE(Meter().Sealed(2));

    std::vector<std::string> expected = {"*idn?\n", "syst:update\n", "L0",
                                         "*idn?\n", "*idn?\n",       "erase_m0917\n"};
    for (uint32_t address = 0x10100; address <= 0x10B00; address += 0x100)
        expected.push_back(BlockName(address));
    expected.push_back("block 0x10000");  // the main controller's first block goes last
    expected.push_back("erase_am");
    for (const char* block : {"block 0x2000", "block 0x2100", "block 0x2200", "block 0x2300"})
        expected.push_back(block);
    EXPECT_EQ(Sent(), expected);

    EXPECT_EQ(console.output,
              "close usbtmc\n"
              "update mode.....\n"
              "Satrt Program LPC2148...\n\n--> 0x0100\nErase OK!\nProgram Flash.....\n" +
                  Progress(0x10100, 0x100, 11) +
                  "\nProgram Flash OK!\nProgram LPC2148 OK!\n"
                  "Satrt Program LPC2103...\n\n--> 0x01\nErase OK!\nProgram Flash.....\n" +
                  Progress(0x2000, 0x100, 4) + "\nProgram Flash OK!\nProgram LPC2103 OK!\n");
    EXPECT_EQ(console.echoedKeyWaits, 0);
}

TEST_F(Sequencer, EnterUpdateMode) {
    struct Case {
        const char* name;
        MeterSettings settings;
        int result;
        int identifyQuestions;  // one per EnterUpdateMode call, and one per reconnect
        int switchCommands;
        std::string console;
    };
    MeterSettings inUpdate, silent, staysNormal;
    inUpdate.startInUpdateMode = true;
    silent.faults = {{FaultKind::kIdnSilent}};
    staysNormal.faults = {{FaultKind::kStaysNormal}};
    const Case cases[] = {
        {"already in update mode: one call", inUpdate, 0, 1, 0, "update mode.....\n"},
        {"normal mode switches: two calls", MeterSettings{}, 0, 3, 1,
         "close usbtmc\nupdate mode.....\n"},
        {"no identify reply: one call", silent, 1, 1, 0, "pass any key to exit\n<key>"},
        {"still normal at the second call: two calls, never a third", staysNormal, 1, 4, 2,
         "close usbtmc\nclose usbtmc\npass any key to exit\n<key>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(c.settings);
        console.echoedKeyWaits = 0;
        EXPECT_EQ(Run(files.PathOf("unused.pak"), 0), c.result);
        std::vector<std::string> sent = Sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "*idn?\n"), c.identifyQuestions);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "syst:update\n"), c.switchCommands);
        EXPECT_EQ(console.output, c.console);
        EXPECT_EQ(console.echoedKeyWaits, c.result);
        CloseUsbtmc();
    }
}

TEST_F(Sequencer, ProgrammingFailures) {
    Bytes standard = BuildStandardPackage(MainImage(), SecondImage());
    ImageRecipe foreign = MainImage();
    foreign.vid = "0x1234";
    ImageRecipe wrongTarget = SecondImage();
    wrongTarget.targetMode = 2;
    Bytes withEmptyPanel = BuildPackage({{BuildImage(MainImage()), "1"},
                                         {BuildImage(SecondImage()), "2"},
                                         {BuildImage(Firmware(3, "01.25", 300)), "3"},
                                         {Bytes{}, "4"}});
    // The boot area holds what starts the meter at all: its image is checked like the others
    // before the area is erased.
    auto withBoot = [](ImageRecipe boot) {
        return BuildPackage({{BuildImage(MainImage()), "1"},
                             {BuildImage(SecondImage()), "2"},
                             {BuildImage(boot), "3"}});
    };
    ImageRecipe foreignBoot = Firmware(3, "01.25", 300);
    foreignBoot.pid = "0x1234";
    ImageRecipe bootForMain = Firmware(2, "01.25", 300);
    ImageRecipe bootWithoutMagic = Firmware(3, "01.25", 300);
    bootWithoutMagic.magic = 0;
    const std::string start1 = "Satrt Program LPC2148...\n\n";
    const std::string start2 = "Satrt Program LPC2103...\n\n";
    const std::string prompt = "pass any key to exit\n";

    struct Case {
        const char* name;
        int op;
        Bytes package;  // empty: no package file at all
        std::vector<Fault> faults;
        std::string console;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        // Silent: nothing printed, no key wait, nothing sent.
        {"op 1, no package", 1, {}, {}, "", {}},
        {"op 2, no package", 2, {}, {}, "", {}},
        {"op 1, image for another device",
         1,
         BuildStandardPackage(foreign, SecondImage()),
         {},
         "",
         {}},
        {"op 2, image for another target",
         2,
         BuildStandardPackage(MainImage(), wrongTarget),
         {},
         "",
         {}},
        {"op 4, image length 0", 4, withEmptyPanel, {}, "", {}},
        {"op 3, boot image for another device", 3, withBoot(foreignBoot), {}, "", {}},
        {"op 3, boot image for another target", 3, withBoot(bootForMain), {}, "", {}},
        {"op 3, boot image without its magic", 3, withBoot(bootWithoutMagic), {}, "", {}},
        // Erase fails: key wait, with the prompt for every slot but the first.
        {"op 1, erase unanswered",
         1,
         standard,
         {{FaultKind::kEraseSilent, 2}},
         start1 + "<key>",
         {"erase_m0917\n"}},
        {"op 2, erase answer not 4 bytes",
         2,
         standard,
         {{FaultKind::kEraseShort, 0}},
         start2 + prompt + "<key>",
         {"erase_am"}},
        // Erase answered without its bit: status printed, nothing programmed.
        {"op 1, erase bit clear",
         1,
         standard,
         {{FaultKind::kEraseBitClear, 2}},
         start1 + "--> 0x00\n<key>",
         {"erase_m0917\n"}},
        {"op 2, erase bit clear",
         2,
         standard,
         {{FaultKind::kEraseBitClear, 0}},
         start2 + "--> 0x00\n" + prompt + "<key>",
         {"erase_am"}},
        // Programming fails at a block.
        {"op 1, block refused",
         1,
         standard,
         {{FaultKind::kBlockBitClear, 2, 0}},
         start1 + "--> 0x0100\nErase OK!\nProgram Flash.....\n--> 0x00\n0x10100\nprogram datas "
                  "err!!\n<key>",
         {"erase_m0917\n", "block 0x10100"}},
        {"op 2, block refused",
         2,
         standard,
         {{FaultKind::kBlockBitClear, 0, 1}},
         start2 +
             "--> 0x01\nErase OK!\nProgram Flash.....\n\r0x2000--> 0x00\n0x2100\nprogram datas "
             "err!!\n" +
             prompt + "<key>",
         {"erase_am", "block 0x2000", "block 0x2100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            c.package.empty() ? files.PathOf("missing.pak") : WritePackage(c.package);
        ConnectUpdateMode(c.faults);
        console.echoedKeyWaits = 0;
        EXPECT_EQ(Run(path, c.op), 1);
        EXPECT_EQ(console.output, c.console);
        EXPECT_EQ(console.echoedKeyWaits, c.console.empty() ? 0 : 1);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(Meter().Flash(3)[0], VirtualMeter::kFactoryFill);  // the boot area kept
        CloseUsbtmc();
    }
}

// The refusal comes before the erase, yet the person sees it as any failure of the stage:
// the stage line, the slot's prompt where it has one, and the key wait.
TEST_F(Sequencer, AnImageWithABadBlockIsRefusedBeforeTheTargetIsErased) {
    ImageRecipe main = MainImage();
    Bytes image = BuildImage(main);
    image[70 + 3 * 264] = 0x00;  // block 3, the one for 0x10300
    Bytes mainHeaderOnly = BuildImage(Firmware(2, "01.25", 0));
    Bytes secondHeaderOnly = BuildImage(Firmware(0, "05", 0));
    Bytes second = BuildImage(SecondImage());
    struct Case {
        const char* name;
        Bytes first, second;
        int op;
        int target;
        std::string log;
        std::string console;
    };
    const std::string start1 = "Satrt Program LPC2148...\n\n";
    const std::string start2 = "Satrt Program LPC2103...\n\n";
    const Case cases[] = {
        {"block without marker", image, second, 1, 2, "0x10300\nload.bin program datas err!!\n",
         start1 + "<key>"},
        {"no first block to hold back", mainHeaderOnly, second, 1, 2, "load.bin has no block!!\n",
         start1 + "<key>"},
        // Erasing the second controller for an image without blocks would leave it empty and
        // still report it programmed.
        {"second controller image without blocks", BuildImage(MainImage()), secondHeaderOnly, 2, 0,
         "load.bin has no block!!\n", start2 + "pass any key to exit\n<key>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = WritePackage(BuildPackage({{c.first, "1"}, {c.second, "2"}}));
        ConnectUpdateMode();
        console.echoedKeyWaits = 0;
        EXPECT_EQ(Run(path, c.op), 1);
        EXPECT_EQ(NewLog(), c.log);
        EXPECT_EQ(console.output, c.console);
        EXPECT_EQ(console.echoedKeyWaits, 1);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Meter().Flash(c.target)[0], VirtualMeter::kFactoryFill);  // not erased
        CloseUsbtmc();
    }
}

// The second controller's 0x6000 bytes are the chip's: an image that needs more would be
// refused by the meter a block past the end, with the controller erased and half-written, so
// it is refused before the erase. The boot area's size is only the virtual meter's model: the
// updater sends the image and the meter decides.
TEST_F(Sequencer, AnImageLargerThanItsChipIsRefusedBeforeTheErase) {
    const std::string refusal =
        "image 2 needs 24832 bytes of flash, but target 0 has 24576, so target 0 was not erased\n";
    struct Case {
        const char* name;
        int op;
        size_t firmware;
        size_t imageBytes;  // the image cut to this length; 0 keeps it whole
        int result;
        std::string refusal;  // the log's line; empty when the updater sends the image
        std::string lastSent;
    };
    const Case cases[] = {
        {"second controller, exactly its flash", 2, 0x6000, 0, 0, "", "block 0x7f00"},
        {"second controller, one block more", 2, 0x6000 + 256, 0, 1, refusal, ""},
        // The walk sends a block of which the image holds 2 bytes, and it fills a whole payload.
        {"second controller, 2 bytes of a further block", 2, 0x6000 + 256, 70 + 96 * 264 + 2, 1,
         refusal, ""},
        // The meter refuses the block for 0x10000, the first past its model of the boot area.
        {"boot area, one block past the virtual meter's size", 3, 0xA000 + 256, 0, 1, "",
         "block 0x10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int target = SlotTarget(c.op);
        const ImageRecipe recipe = Firmware(target, "05", c.firmware);
        Bytes image = BuildImage(recipe);
        if (c.imageBytes != 0) image.resize(c.imageBytes);
        std::vector<PackageEntry> entries = {{BuildImage(MainImage()), "1"},
                                             {BuildImage(SecondImage()), "2"}};
        if (c.op == 2)
            entries[1].image = image;
        else
            entries.push_back({image, "3"});
        const std::string path = WritePackage(BuildPackage(entries));
        ConnectUpdateMode();
        console.echoedKeyWaits = 0;
        EXPECT_EQ(Run(path, c.op), c.result);
        const std::vector<std::string> sent = Sent();
        if (!c.refusal.empty()) {
            EXPECT_EQ(NewLog(), c.refusal);
            EXPECT_EQ(console.output, "Satrt Program LPC2103...\n\npass any key to exit\n<key>");
            EXPECT_TRUE(sent.empty());  // no erase command, no block
            EXPECT_EQ(Meter().Flash(target)[0], VirtualMeter::kFactoryFill);
        } else {
            EXPECT_EQ(NewLog().find("needs"), std::string::npos) << NewLog();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.front(), FlashTargetFor(target)->eraseCommand);
            EXPECT_EQ(sent.back(), c.lastSent);
        }
        if (c.result == 0) {
            EXPECT_EQ(Meter().ProgrammedFlash(target), ExpectedFlash(recipe));
        }
        CloseUsbtmc();
    }
}

TEST_F(Sequencer, ThePanelImageIsProgrammedWithoutAHeaderCheck) {
    ImageRecipe panel = Firmware(1, "", 100);  // 4 blocks of 32 bytes
    panel.vid = "0x9999";                      // would be refused by any header check
    panel.magic = 0;
    std::string path = WritePackage(BuildPackage({{BuildImage(MainImage()), "1"},
                                                  {BuildImage(SecondImage()), "2"},
                                                  {BuildImage(Firmware(3, "01.25", 300)), "3"},
                                                  {BuildImage(panel), "4"}}));
    ConnectUpdateMode();
    ASSERT_EQ(Run(path, 4), 0);
    EXPECT_EQ(console.output,
              "Satrt Program PANEL...\n\n--> 0x010\nErase OK!\nProgram Flash.....\n" +
                  Progress(0xEE00, 0x20, 4) + "\nProgram Flash OK!\nProgram PANEL OK!\n");
    EXPECT_EQ(Meter().ProgrammedFlash(1), ExpectedFlash(panel));

    ASSERT_EQ(Run(path, 3), 0);
    EXPECT_EQ(Meter().ProgrammedFlash(3), ExpectedFlash(Firmware(3, "01.25", 300)));
    EXPECT_NE(console.output.find("Program BOOT OK!\n"), std::string::npos);
}

TEST_F(Sequencer, ATruncatedPackageNeverReachesTheMeter) {
    Bytes whole = BuildStandardPackage(MainImage(), SecondImage());
    const size_t directoryEnd = 516 + 2 * 520;
    struct Case {
        const char* name;
        size_t length;
        std::vector<int> refusingOps;  // the programming ops whose image the cut destroys
    };
    const Case cases[] = {
        {"before the entry count", 300, {1, 2}},
        {"inside entry 2", 516 + 520 + 100, {2}},
        {"inside image 1", directoryEnd + 1000, {1, 2}},
        {"one byte short of image 2's end", whole.size() - 1, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            WritePackage(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.length)));
        Connect(MeterSettings{});
        g_packageInfo[2] = "kept";
        // The session stops at the first op that fails: one of the facts ops, before op 0.
        const bool factsRead = Run(path, 101) == 0 && Run(path, 102) == 0;
        EXPECT_FALSE(factsRead);
        EXPECT_EQ(g_packageInfo[2], "kept");
        // Even asked directly, a programming op refuses a cut image before erasing.
        for (int op : c.refusingOps) EXPECT_EQ(Run(path, op), 1) << "op " << op;
        EXPECT_TRUE(Sent().empty());
        EXPECT_FALSE(Meter().InUpdateMode());
        EXPECT_EQ(console.output, "");
        CloseUsbtmc();
    }
}

TEST_F(Sequencer, OpsThatDoNotExistDoNothing) {
    std::string path = StandardPackage();
    Connect(MeterSettings{});
    g_imageBuf[0] = 0x42;
    g_packageInfo[1] = "kept";
    const std::string log = g_logText.GetString();
    for (int op : {-1, 5, 50, 99, 100, 103, 104, 200, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(Run(path, op), 1);
    }
    EXPECT_EQ(g_imageBuf[0], 0x42);
    EXPECT_EQ(g_packageInfo[1], "kept");
    EXPECT_EQ(g_logText, log.c_str());
    EXPECT_EQ(console.output, "");
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
