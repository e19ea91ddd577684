#pragma once
// The tool's one connection to the meter: find the chosen USBTMC instrument (the first one
// when none is chosen yet), open, lock and identify it; close it; switch a meter in normal mode
// into its update mode and reconnect. Naming the instruments on the bus is the survey's
// (instrument_survey.h).
// The first instrument opened becomes the chosen meter (g_chosenSerial) unless one was chosen
// before: every later connect opens only an instrument with its serial number, so no byte ever
// reaches another one.
#include "platform/visa/visa.h"

// What the VISA search is given to find the USBTMC instruments on the bus.
constexpr const char* kUsbtmcExpression = "USB0?*INSTR";

// Connects and identifies. True when an instrument was opened, whatever it answered; false
// when none could be (the user has then been told, and one console key was awaited).
// Once a meter is chosen and it is not on the bus, keeps looking for it for up to
// kFollowGraceMs, polling every kFollowPollMs, before giving up.
bool OpenUsbtmc();

// Unlocks and closes the instrument and the resource manager. Harmless when repeated.
void CloseUsbtmc();

// Codes of EnterUpdateMode.
constexpr unsigned char kIdentifyFailed = 0;  // the "*idn?" reply could not be read
constexpr unsigned char kSwitched = 1;        // "syst:update" sent, connection opened anew
constexpr unsigned char kInUpdateMode = 2;    // the meter already answers from its update mode

// Needs an open connection.
unsigned char EnterUpdateMode();

// The first words to an instrument just locked, alike on every connect and every survey:
// "L0" (2 bytes, no line feed), then "*idn?\n". Byte counts go to `count`; statuses are not
// looked at, a command that did not go out shows as a reply that never came.
void AskIdentity(ViSession instr, ViUInt32* count);

// Time-outs and waits of the link, in milliseconds.
constexpr unsigned kIoTimeoutMs = 10000;
constexpr unsigned kLockTimeoutMs = 5000;
constexpr unsigned kConnectWaitMs = 1000;
constexpr unsigned kAfterLockWaitMs = 100;
constexpr unsigned kSwitchWaitMs = 3000;
// The most bytes one read of a reply asks for.
constexpr unsigned kMaxReply = 100;
// A boot loader may take longer than the waits above to come back on the bus.
constexpr unsigned kFollowGraceMs = 10000;
constexpr unsigned kFollowPollMs = 250;
