#include "package/image_sequencer.h"

#include <cstdint>

#include "link/block_walk.h"
#include "link/flash_protocol.h"
#include "link/flash_targets.h"
#include "link/instrument_session.h"
#include "package/header_check.h"
#include "package/package_reader.h"
#include "platform/console.h"
#include "state/updater_state.h"

namespace {

constexpr const char* kPressAnyKey = "pass any key to exit\n";

struct ProgramSlot {
    int slot;           // also the op that programs it
    bool checksHeader;  // the image header is checked for the slot's target first
    const char* startLine;
    const char* finalLine;
    const char* failurePrompt;  // printed before the key wait, when there is one
};

constexpr ProgramSlot kProgramSlots[] = {
    {kProgramImage1, true, "Satrt Program LPC2148...\n\n", "Program LPC2148 OK!\n", nullptr},
    {kProgramImage2, true, "Satrt Program LPC2103...\n\n", "Program LPC2103 OK!\n", kPressAnyKey},
    {kProgramImage3, true, "Satrt Program LPC2148...\n\n", "Program BOOT OK!\n", kPressAnyKey},
    {kProgramImage4, false, "Satrt Program PANEL...\n\n", "Program PANEL OK!\n", kPressAnyKey},
};

OpOutcome EnterUpdateModeOp() {
    unsigned char code = EnterUpdateMode();
    if (code == kSwitched) code = EnterUpdateMode();
    if (code == kInUpdateMode) {
        crt::printf("update mode.....\n");
        return kOpSucceeded;
    }
    crt::printf("%s", kPressAnyKey);
    crt::_getche();
    return kOpFailed;
}

// Every block the programmer will send must carry its marker before the target is erased:
// finding a bad block halfway would leave the meter with half a firmware. An image without any
// block would leave the target erased and still be reported as programmed; the main controller
// in particular needs its first block, which it takes last and without which it never starts.
bool BlocksReadyToSend(const FlashTarget& target, int32_t imageLength) {
    const int32_t unmarked = FirstUnmarkedBlock(target, g_imageBuf, imageLength);
    if (unmarked >= 0) {
        g_lastReply.Format("0x%x\n", BlockAddress(target, unmarked));
        g_logText += g_lastReply;
        g_logText += "load.bin program datas err!!\n";
        return false;
    }
    if (BlockCount(target, imageLength) == 0) {
        g_logText += "load.bin has no block!!\n";
        return false;
    }
    return true;
}

// The meter takes blocks until its flash is full and refuses the next one: an image larger than
// the chip would leave its target erased and half-written. Only a size that is a fact of the
// chip refuses here; where the size is a guess, the meter decides.
bool FitsTheChip(const ProgramSlot& slot, const FlashTarget& target, int32_t imageLength) {
    if (!TooLargeForTheChip(target, imageLength)) return true;
    g_lastReply.Format(
        "image %d needs %lld bytes of flash, but target %d has %u, so target %d was not erased\n",
        slot.slot, static_cast<long long>(FlashBytes(target, imageLength)), target.mode,
        target.capacity, target.mode);
    g_logText += g_lastReply;
    return false;
}

OpOutcome FailAfterKey(const ProgramSlot& slot) {
    if (slot.failurePrompt) crt::printf("%s", slot.failurePrompt);
    crt::_getche();
    return kOpFailed;
}

OpOutcome ProgramSlotOp(const char* packagePath, const ProgramSlot& slot) {
    int32_t imageLength = 0;
    if (LoadImage(packagePath, slot.slot, &imageLength) != 0) return kOpFailed;
    const signed char mode = static_cast<signed char>(SlotTarget(slot.slot));
    if (slot.checksHeader && CheckImageHeader(mode) == kHeaderRefused) return kOpFailed;
    if (imageLength == 0) return kOpFailed;
    const FlashTarget& target = *FlashTargetFor(mode);

    crt::printf("%s", slot.startLine);
    // Refused before anything is erased, but told like every other failure of the stage.
    if (!BlocksReadyToSend(target, imageLength)) return FailAfterKey(slot);
    if (!FitsTheChip(slot, target, imageLength)) return FailAfterKey(slot);
    if (!EraseFlash(mode)) return FailAfterKey(slot);
    crt::printf("--> 0x0%x\n", g_statusWord);
    if ((g_statusWord & target.eraseBit) == 0) return FailAfterKey(slot);
    crt::printf("Erase OK!\nProgram Flash.....\n");
    if (!ProgramFlash(mode, imageLength)) return FailAfterKey(slot);
    crt::printf("Program Flash OK!\n");
    crt::printf("%s", slot.finalLine);
    return kOpSucceeded;
}

}  // namespace

OpOutcome RunImageOp(const char* packagePath, const char* /*packageDir*/, int op) {
    if (op == kEnterUpdateMode) return EnterUpdateModeOp();
    for (const ProgramSlot& slot : kProgramSlots)
        if (op == slot.slot) return ProgramSlotOp(packagePath, slot);
    if (op == kReadImage1Facts || op == kReadImage2Facts) {
        const int image = op == kReadImage1Facts ? 1 : 2;
        return ReadPackageFacts(packagePath, image) == 0 ? kOpSucceeded : kOpFailed;
    }
    // No other op exists; one that arrives anyway must not load, program or store anything.
    return kOpFailed;
}
