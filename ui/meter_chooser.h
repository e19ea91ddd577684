#pragma once
// The chooser of start-up: when more than one meter is on the bus, the user picks the one to
// update from a list that shows each one's model, serial, firmware and resource name.
#include <optional>
#include <vector>

#include "platform/cstring.h"

// Identifies each of `resources` briefly and lets the user choose; nullopt when the user
// cancels.
std::optional<CString> ChooseMeter(const std::vector<CString>& resources);

inline constexpr const char* kChooserTitle = "Choose the meter";
inline constexpr const char* kChooserPrompt =
    "More than one meter is connected. Choose the one to update.";
