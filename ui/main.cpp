// Tessal_update: the application object and the start of the process.
#include <cstdio>
#include <string>

#include "backends/meter_backends.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/win_main.h"
#include "platform/visa/backend.h"
#include "res/tessal_resources.h"
#include "ui/updater_app.h"

// The one application object, constructed before main() runs.
CUpdaterApp theApp;

int main(int argc, char** argv) {
    // Meter backends register before anything opens the meter.
    RegisterMeterBackends();

    std::string error;
    if (!visa::ActiveBackend(&error)) std::fprintf(stderr, "%s\n", error.c_str());

    SleepLockInPlace sleepLock;

    AfxSetResources(&TessalResources());
    return AfxWinMain(argc, argv);
}
