#pragma once
// The window's own texts that tests compare against, byte for byte, in one place.

// The status line of a dialog that waits for a package.
constexpr const char* kReadyText =
    "Please click \"select\" button and find the file you want to update.\n";
// The question that sends the person to the meter's power switch.
constexpr const char* kRestartQuestion = "Please restart the meter.";
// How the status text of a finished update ends.
constexpr const char* kSuccessEnd = "meter update finish.\nPlease restart the meter.";
constexpr const char* kSuccessTail =
    "The first file load complete.\nThe second file load complete.\n"
    "meter update finish.\nPlease restart the meter.";
