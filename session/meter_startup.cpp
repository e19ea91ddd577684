/*
 * Connects to the meter through the device facade, recording what is on the bus at each connect,
 * and sorts the result into a StartUp verdict. A meter still in its update mode is disconnected
 * and the person is asked to restart it. After a fixed wait the link is closed and reopened, and
 * the new report decides the verdict.
 */
#include "session/meter_startup.h"

#include "core/device_facade.h"
#include "link/identity.h"
#include "platform/window_services.h"
#include "state/updater_state.h"

namespace {

constexpr DWORD kRestartWaitMs = 3000;
constexpr const char* kRestartQuestion = "Please restart the meter.";
constexpr const char* kStillUpdateModeQuestion =
    "There is still an \"Update Mode\" message.\n Do you want to update the firmware?\n";

std::vector<CString> busAtLastConnect;

CString Connect() {
    busAtLastConnect = InstrumentsOnTheBus();
    return DeviceFacade(kConnectMeter);
}

}  // namespace

StartUp IdentifyMeterAtStartUp() {
    Sleep(kMeterSettleMs);
    return IdentifyMeter();
}

const std::vector<CString>& BusAtLastConnect() {
    return busAtLastConnect;
}

StartUp IdentifyMeter() {
    g_deviceReport = Connect();
    if (g_deviceReport == "NO") return StartUp::kNoMeter;
    if (!AnswersFromUpdateMode(g_deviceReport)) return StartUp::kReady;

    // The meter still answers from its update mode: have it restarted and connect anew.
    g_deviceReport = DeviceFacade(kCloseLink);
    int answer = AskYesNo(kRestartQuestion);
    Sleep(kRestartWaitMs);
    g_deviceReport = DeviceFacade(kCloseLink);
    g_deviceReport = Connect();
    // The answer is checked only after the reconnect, so the close, the wait and the new connect
    // happen even when the person says no.
    if (answer == IDNO) return StartUp::kDeclined;
    if (AnswersFromUpdateMode(g_deviceReport))
        return AskYesNo(kStillUpdateModeQuestion) == IDYES ? StartUp::kReady : StartUp::kDeclined;
    if (!(g_deviceReport == "NO")) return StartUp::kReady;
    return StartUp::kLostOnRestart;
}
