#pragma once
// Whether a device report comes from a meter that answers from its update mode: its first
// "update", or failing that its first "WDL", stands after the report's first character.
// Case counts; a word found only at index 0 does not count, and the search never looks past
// that first occurrence.
#include "platform/cstring.h"

bool AnswersFromUpdateMode(const CString& report);
