#include "session/update_outcome.h"

const char* StageName(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::kSwitching:
            return "switching";
        case UpdateStage::kImage1:
            return "image 1";
        case UpdateStage::kImage2:
            return "image 2";
    }
    return "";
}

const char* StageDescription(UpdateStage stage) {
    switch (stage) {
        case UpdateStage::kSwitching:
            return "switch the meter into its update mode";
        case UpdateStage::kImage1:
            return "program image 1";
        case UpdateStage::kImage2:
            return "program image 2";
    }
    return "";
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
