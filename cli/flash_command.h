#pragma once
// tessal-flash: the update without a window, for scripts and service benches. It runs the
// window's start-up identification and update flow (session/) with the command line's front
// end; see flash_args.h for the arguments and packaging/man/tessal-flash.1.md for the manual.
//
// update: with several meters on the bus it needs --meter SERIAL, which makes that meter the
// chosen one before the first connect. A meter found in its update mode (an update cut short)
// goes through the window's restart path; with --yes its questions are answered yes, so the
// meter is updated again without a question. Without --yes the questions are asked on the
// terminal, and without a terminal the update is refused before any meter is touched.
//
// update --all, or --meter given more than once, and watch: several meters at once, each by a
// copy of this command for one meter (bench_command.h).
#include <string>
#include <vector>

#include "cli/terminal.h"

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = 1;   // the meter was written and the update failed
constexpr int kExitRefused = 2;  // refused before the meter was written; usage
constexpr int kExitNoMeter = 3;  // no meter, the chosen one missing, or the meter in use

// Said alike by one update and by the runs over several meters.
constexpr const char* kNobodyToAsk =
    "There is no terminal to confirm the update on; give --yes to update without asking.";
constexpr const char* kNoMeterListed = "There is no meter on the bus.";
// What to say when the bus shows no meter: kNoMeterListed, or why the bus could not be looked
// at.
std::string NoMeterListed();

int RunFlashTool(const std::vector<std::string>& args, FlashTerminal& terminal);
