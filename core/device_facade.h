#pragma once
// The one entry through which the front ends ask about the meter and the package: start-up
// and the update flow (session/) for the window and tessal-flash alike, and the meters on the
// bus and the one chosen among them (the window's chooser, tessal-flash's list, --meter and
// its runs over several meters).
//
//   op 0    connect and identify: "NO", or the identify reply + "vid=" VID + " pid=" PID
//   op 1..4 package facts: image-1 version, image-2 version, package VID, package PID
//   op 6/7  mark the meter mode "update" / "normal"               → "error"
//   op 8    close the link to the meter                           → "error"
//   op 9    the identify reply, a line feed, the resource name
//   others  nothing                                               → "error"
#include <vector>

#include "link/instrument_survey.h"
#include "platform/cstring.h"

CString DeviceFacade(int op);

// The ops, as their callers and the tests name them; the numbers are the program's own.
enum FacadeOp : int {
    kConnectMeter = 0,
    kImage1Version = 1,
    kImage2Version = 2,
    kPackageVid = 3,
    kPackagePid = 4,
    kMarkUpdateMode = 6,
    kMarkNormalMode = 7,
    kCloseLink = 8,
    kDescribeConnection = 9,
};

// The USBTMC instruments on the bus now, by resource name, in the bus's order.
std::vector<CString> InstrumentsOnTheBus();
// When InstrumentsOnTheBus() found none because the bus could not be looked at (the virtual
// meter's server did not answer), why, as a sentence for the user; empty otherwise.
CString WhyNoInstrument();
// A short identify of one of them, for a person to choose by or a script to list; the
// instrument is let go at once, and no meter is chosen by it.
SurveyedMeter DescribeInstrument(const CString& resource);
// Makes this instrument the chosen meter: every later connect (op 0) opens only it.
void ChooseInstrument(const CString& resource);

// A yes/no question without owner window under the caption "update": IDYES or IDNO.
int AskYesNo(CString question);
