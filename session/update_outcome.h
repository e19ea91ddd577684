#pragma once
// The steps of one update and the ways it can end, as every front end and the update record
// name them.
enum class UpdateStage {
    kSwitching,  // the meter is brought into its update mode
    kImage1,     // image 1 into the main controller
    kImage2,     // image 2 into the second controller
};

enum class UpdateOutcome {
    kRefused,       // stopped by a check; nothing was written to the meter
    kDeclined,      // the person chose no package or said no; nothing was written
    kSwitchFailed,  // the meter could not be brought into its update mode
    kImage1Failed,  // image 1 failed: the meter needs the update again
    kImage2Failed,  // image 2 failed: the meter needs the update again
    kUpdated,       // both images are programmed
};

// "switching", "image 1", ...; "refused", "declined", "switch failed", ..., "updated".
const char* StageName(UpdateStage stage);
// "switch the meter into its update mode", "program image 1", ...: as the update record says it.
const char* StageDescription(UpdateStage stage);
const char* OutcomeName(UpdateOutcome outcome);
// "Switching the meter to its update mode", "Image 1", "Image 2": as the progress shows it to a
// person, in every front end (more of the progress's wording in progress_texts.h).
const char* StageTitle(UpdateStage stage);

// Whether the outcome came after a write to the meter.
inline bool MeterWritten(UpdateOutcome outcome) {
    return outcome != UpdateOutcome::kRefused && outcome != UpdateOutcome::kDeclined;
}
