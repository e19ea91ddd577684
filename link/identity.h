#pragma once
// What the tool reads out of a VISA resource name and an identify reply. Pure.
#include "link/flash_targets.h"
#include "platform/cstring.h"

struct UsbIds {
    CString vid;
    CString pid;
};

// "USB0::vid::pid::serial::INSTR" → vid and pid exactly as written. The search offsets rest
// on the six-character "USB0::" prefix; a name without "::" behind the pid gives no pid.
UsbIds SplitDescriptor(const CString& descriptor);

// The serial field of "USB0::vid::pid::serial[::...]::INSTR": the fourth "::"-separated field,
// exactly as written. Empty when the name has no such field.
CString SerialOf(const CString& descriptor);

// The version field AA.BB-CC-DD of an identify reply: the (at most) 11 characters after the
// reply's last comma, or from its start without one. AA.BB is the main controller's version,
// CC the second controller's, DD the front panel's. Ranges past the end give what exists.
namespace version_field {
constexpr int kLength = 11;
constexpr int kMainAt = 0;  // AA.BB
constexpr int kMainLength = 5;
constexpr int kSecondAt = 6;  // CC
constexpr int kSecondLength = 2;
constexpr int kPanelAt = 9;  // DD
constexpr int kPanelLength = 2;
}  // namespace version_field

CString VersionField(const CString& reply);

// The version field split by target mode: the second controller CC, the front panel DD, the
// main controller and the boot area both AA.BB.
void SplitVersion(const CString& reply, CString versions[kTargetCount]);

// Whether a reply comes from the meter's update mode. Case counts; each rule looks only at the
// first occurrence of its word. The three rules are the ones each step has always applied:
//
// On connecting, only "update" past the first character skips the version split: a reply that
// merely starts with the word, or says "WDL", still has its version read, which is harmless.
bool ConnectReplyFromUpdateMode(const CString& reply);
// Before switching, "update" or "WDL" anywhere, the first character included: a meter already
// in its update mode must not be sent the switch command, so any sign of it counts.
bool IdentifyFromUpdateMode(const CString& reply);
// The window's report (the identify reply, then the ids): "update", or failing that "WDL",
// past the first character; the window asks for a restart on it, so a report that only begins
// with the word is left alone rather than sending the person to the meter.
bool AnswersFromUpdateMode(const CString& report);
