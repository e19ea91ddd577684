#pragma once
// The USBTMC instruments on the bus, and a short look at each for a person to choose by or a
// script to list: it is opened, locked only for the identify query, and let go at once. The one
// way every front end names the meters on the bus. Neither touches the connection to the meter,
// the chosen meter or the protocol log.
#include <vector>

#include "platform/cstring.h"

// Resource names of the instruments on the bus now, in the bus's order.
std::vector<CString> ListUsbtmc();

// How an instrument took the short look.
enum class SurveyAnswer {
    kNormal,      // it answered from its firmware
    kUpdateMode,  // it answered from its update mode, as start-up would take it
    kSilent,      // it was opened, and its identify reply did not come
    kInUse,       // another program holds it
    kNotOpened,   // it could not be opened for another reason (gone meanwhile, no permission)
};

struct SurveyedMeter {
    CString resource;
    CString serial;   // the serial field of the resource name
    CString model;    // the reply's model field, without the update mode's " update"
    CString version;  // the reply's version field AA.BB-CC-DD
    SurveyAnswer answer = SurveyAnswer::kNotOpened;
    bool operator==(const SurveyedMeter&) const = default;
};

// Opens, locks, identifies ("L0", "*idn?") and closes one instrument. Waits at most
// kSurveyLockMs for its lock and kSurveyTimeoutMs for its reply.
SurveyedMeter SurveyUsbtmc(const CString& resource);

// What an identify reply says of its meter: kNormal or kUpdateMode, by the rule start-up
// applies (AnswersFromUpdateMode). Model and version are the meter's own bytes up to the line
// end, for the front end to show as it shows the meter's text. Pure.
SurveyedMeter ReadSurveyReply(const CString& resource, const CString& reply);

constexpr unsigned kSurveyLockMs = 500;
constexpr unsigned kSurveyTimeoutMs = 2000;
