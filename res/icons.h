#pragma once
// The images of icon 128 (XPM, 16 colours and transparency).
extern const char* const kIcon128Size32[];
extern const char* const kIcon128Size16[];
