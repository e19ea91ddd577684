#pragma once
// The USBTMC instruments on the bus, and a short look at one of them for the user to choose
// by: it is opened, locked only for the identify query, and let go at once. Neither touches
// the connection to the meter or the protocol log.
#include <vector>

#include "platform/cstring.h"

// Resource names of the instruments that "USB0?*INSTR" finds now, in the bus's order.
std::vector<CString> ListUsbtmc();

struct InstrumentSummary {
    CString resource;
    CString model;    // from the identify reply; a note when there was none
    CString serial;   // the serial field of the resource name
    CString version;  // the firmware version field of the reply (AA.BB-CC-DD)
    bool operator==(const InstrumentSummary&) const = default;
};

// Opens, locks, identifies ("L0", "*idn?") and closes one instrument. Waits at most
// kSurveyLockMs for its lock and kSurveyTimeoutMs for its reply.
InstrumentSummary SurveyUsbtmc(const CString& resource);

// What a summary says, from the reply that arrived. Pure.
enum class SurveyAnswer { kReplied, kSilent, kInUse, kNotOpened };
InstrumentSummary SummaryOf(const CString& resource, const CString& reply, SurveyAnswer answer);

constexpr unsigned kSurveyLockMs = 500;
constexpr unsigned kSurveyTimeoutMs = 2000;
