#pragma once
// What the update session reads out of the device report that start-up stored (the identify
// reply followed by "vid=", the VID, " pid=" and the PID), and how it compares the meter's
// firmware with a package's. Pure: texts in, texts or a verdict out.
#include "platform/cstring.h"

// The 11 characters behind the last comma of the report's reply (AA.BB-CC-DD), fewer where
// the reply ends sooner; its first 11 characters when it holds no comma. The reply is the
// report up to its last "vid=": an empty reply has no version, whatever the ids say.
CString MeterVersionOf(const CString& report);

// The 6 characters behind the first `key` ("vid=", "pid=") of the report.
CString MeterIdOf(const CString& report, const char* key);

// True when the meter's firmware is newer than the package's: its main version AA.BB above
// image 1's version, or else its second controller's CC above image 2's. Equal versions pass.
bool MeterIsNewer(const CString& meterVersion, const CString& image1, const CString& image2);
