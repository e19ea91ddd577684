/*
 * Answers the front ends' questions about the meter and the package by reading and writing the
 * process-wide updater state and calling the USBTMC link. Op 0 connects and keeps the identify
 * reply for op 9, ops 1 to 4 read g_packageInfo, and the mode ops only set g_meterMode.
 */
#include "core/device_facade.h"

#include "link/identity.h"
#include "link/instrument_session.h"
#include "platform/visa/backend.h"
#include "platform/window_services.h"
#include "state/updater_state.h"

CString DeviceFacade(int op) {
    if (op == kConnectMeter) {
        if (!OpenUsbtmc()) return CString("NO");
        // The identify reply is kept apart so that op 9 can still give it once later replies have
        // replaced g_lastReply.
        g_idnReply = g_lastReply;
        return g_lastReply + "vid=" + g_usbVid + " pid=" + g_usbPid;
    }
    // The range check keeps the index inside the six entries of g_packageInfo.
    if (op >= kImage1Version && op <= kPackagePid) return g_packageInfo[op];
    switch (op) {
        case kMarkUpdateMode:
            g_meterMode = "update";
            break;
        case kMarkNormalMode:
            g_meterMode = "normal";
            break;
        case kCloseLink:
            CloseUsbtmc();
            break;
        case kDescribeConnection:
            return g_idnReply + "\n" + g_resourceName;
        default:
            break;
    }
    // Ops that only act, and any unknown op, answer "error".
    return CString("error");
}

std::vector<CString> InstrumentsOnTheBus() {
    return ListUsbtmc();
}

CString WhyNoInstrument() {
    return visa::WhyNothingFound().c_str();
}

SurveyedMeter DescribeInstrument(const CString& resource) {
    return SurveyUsbtmc(resource);
}

void ChooseInstrument(const CString& resource) {
    g_chosenSerial = SerialOf(resource);
}

int AskYesNo(CString question) {
    return MessageBox(nullptr, question.GetString(), "update", MB_YESNO);
}
