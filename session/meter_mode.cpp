/*
 * Looks for either marker word at a position after index zero.
 */
#include "session/meter_mode.h"

bool AnswersFromUpdateMode(const CString& report) {
    return report.Find("update") > 0 || report.Find("WDL") > 0;
}
