/*
 * Maps each update stage to its three wordings in one switch, so a stage's name, its wording in
 * the record and its progress title stay together; the three public stage lookups each pick one
 * field of that result. Outcome names come from a separate switch.
 */
#include "session/update_outcome.h"

namespace {

// Every name a stage goes by, side by side.
struct StageWords {
    const char* name;
    const char* description;
    const char* title;
};

StageWords WordsOf(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::kSwitching:
            return {"switching", "switch the meter into its update mode",
                    "Switching the meter to its update mode"};
        case UpdateStage::kImage1:
            return {"image 1", "program image 1", "Image 1"};
        case UpdateStage::kImage2:
            return {"image 2", "program image 2", "Image 2"};
    }
    // Reached only by a value that no case names, such as one cast from an integer; every field is
    // then an empty string, never a null pointer.
    return {"", "", ""};
}

}  // namespace

const char* StageName(UpdateStage stage) {
    return WordsOf(stage).name;
}

const char* StageDescription(UpdateStage stage) {
    return WordsOf(stage).description;
}

const char* StageTitle(UpdateStage stage) {
    return WordsOf(stage).title;
}

const char* OutcomeName(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::kRefused:
            return "refused";
        case UpdateOutcome::kDeclined:
            return "declined";
        case UpdateOutcome::kSwitchFailed:
            return "switch failed";
        case UpdateOutcome::kImage1Failed:
            return "image 1 failed";
        case UpdateOutcome::kImage2Failed:
            return "image 2 failed";
        case UpdateOutcome::kUpdated:
            return "updated";
    }
    return "";
}
