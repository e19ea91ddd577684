// Tessal_update until its window arrives: connects to the meter, identifies it and shows
// what the updater knows about it.
#include <cstdio>

#include "core/device_facade.h"
#include "core/updater_state.h"
#include "platform/visa/backend.h"
#include "sim/sim_backend.h"

int main() {
    RegisterSimBackend();
    std::string error;
    if (!visa::ActiveBackend(&error)) std::fprintf(stderr, "%s\n", error.c_str());
    CString report = DeviceFacade(0);
    std::printf("device report: %s\n", report.GetString());
    if (!(report == "NO")) {
        std::printf("connection:\n%s\n", DeviceFacade(9).GetString());
        std::printf("meter versions: main %s, second controller %s, front panel %s\n",
                    g_meterVersion[2].GetString(), g_meterVersion[0].GetString(),
                    g_meterVersion[1].GetString());
    }
    DeviceFacade(8);
    return report == "NO" ? 1 : 0;
}
