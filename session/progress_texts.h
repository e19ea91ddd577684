#pragma once
// How the progress of an update is worded for a person, the same in every front end: the stage
// (StageTitle, with the stage's other names in update_outcome.h), the erase and the time left.
// Each front end lays them out its own way (the window's bar, the terminal's line). Pure.
#include <cstdint>
#include <string>

#include "session/update_outcome.h"

// "Erasing target 2".
std::string ErasingText(int target);
// "Image 1: erasing target 2": the erase as a line under the stage it belongs to.
std::string ErasingLine(UpdateStage stage, int target);

// "0:42 left": the protocol's estimate (msLeft >= 0) in minutes and whole seconds, rounded up
// so that it never says 0:00 while blocks are still to go.
std::string TimeLeftText(int64_t msLeft);
