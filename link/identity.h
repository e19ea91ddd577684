#pragma once
// What the tool reads out of a VISA resource name and an identify reply. Pure.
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

// The version field AA.BB-CC-DD, taken as the (at most) 11 characters after the reply's last
// comma, or from its start without one, split by target mode:
// [0] CC, [1] DD, [2] AA.BB, [3] AA.BB. Ranges past the end give what exists.
void SplitVersion(const CString& reply, CString versions[4]);
