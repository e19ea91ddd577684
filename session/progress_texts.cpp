/*
 * Builds the wording for the erase, the stage and the time left from plain numbers.
 */
#include "session/progress_texts.h"

#include <cctype>
#include <cstdio>

std::string ErasingText(int target) {
    return "Erasing target " + std::to_string(target);
}

std::string ErasingLine(UpdateStage stage, int target) {
    std::string step = ErasingText(target);
    // Lower-cases the leading E so the text reads on after the stage title.
    step[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(step[0])));
    return std::string(StageTitle(stage)) + ": " + step;
}

std::string TimeLeftText(int64_t msLeft) {
    // Adding 999 before the division rounds up: 41001 ms gives 42 s, shown as 0:42.
    const long long seconds = static_cast<long long>((msLeft + 999) / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld left", seconds / 60, seconds % 60);
    return text;
}
