#include "core/device_facade.h"

#include "core/updater_state.h"
#include "link/identity.h"
#include "link/instrument_session.h"
#include "platform/window_services.h"

CString DeviceFacade(int op) {
    if (op == 0) {
        if (!OpenUsbtmc()) return CString("NO");
        g_idnReply = g_lastReply;
        return g_lastReply + "vid=" + g_usbVid + " pid=" + g_usbPid;
    }
    if (op > 0 && op < 5) return g_packageInfo[op];
    switch (op) {
        case 6:
            g_meterMode = "update";
            break;
        case 7:
            g_meterMode = "normal";
            break;
        case 8:
            CloseUsbtmc();
            break;
        case 9:
            return g_idnReply + "\n" + g_resourceName;
        default:
            break;
    }
    return CString("error");
}

std::vector<CString> InstrumentsOnTheBus() {
    return ListUsbtmc();
}

InstrumentSummary DescribeInstrument(const CString& resource) {
    return SurveyUsbtmc(resource);
}

void ChooseInstrument(const CString& resource) {
    g_chosenSerial = SerialOf(resource);
}

int AskYesNo(CString question) {
    return MessageBox(nullptr, question.GetString(), "update", MB_YESNO);
}
