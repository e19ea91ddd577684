#pragma once
#include "link/flash_targets.h"
#include "package/package_format.h"

// How a step ended. The values are the program's own: callers and tools read 1 as failure.
enum OpOutcome : int {
    kOpSucceeded = 0,
    kOpFailed = 1,
};

// One step of an update per call: read the facts of image 1 or 2, bring the meter into its
// update mode, or program one image slot.
OpOutcome RunImageOp(const char* packagePath, const char* packageDir, int op);

// The steps, as the update flow and the tests name them; the numbers are the program's own.
enum ImageOp : int {
    kEnterUpdateMode = 0,
    kProgramImage1 = 1,
    kProgramImage2 = 2,
    kProgramImage3 = 3,
    kProgramImage4 = 4,
    kReadImage1Facts = 101,
    kReadImage2Facts = 102,
};

// The target that image slot s (1..4) of a package is programmed into, whatever its header
// says. An update programs slots 1 and 2 only.
using pak::kImageSlots;
inline constexpr int kUpdateSlots = 2;
inline constexpr int kSlotTargets[kImageSlots] = {kMainController, kSecondController, kBootArea,
                                                  kFrontPanel};

// -1 for a slot outside 1..4.
constexpr int SlotTarget(int slot) {
    return slot >= 1 && slot <= kImageSlots ? kSlotTargets[slot - 1] : -1;
}
