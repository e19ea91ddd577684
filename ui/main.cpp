// Tessal_update: the application object and the start of the process.
#include <cstdio>
#include <string>

#include "platform/logind/logind_inhibitor.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/win_main.h"
#include "platform/sim_socket/sim_socket_backend.h"
#include "platform/usbtmc/usbtmc_backend.h"
#include "platform/visa/backend.h"
#include "platform/visa_library/visa_library_backend.h"
#include "res/tessal_resources.h"
#include "sim/sim_backend.h"
#include "ui/updater_app.h"

// The one application object, constructed before main() runs.
CUpdaterApp theApp;

int main(int argc, char** argv) {
    // Meter backends register before anything opens the meter.
    // A real meter on USB unless TESSAL_VISA says otherwise.
    RegisterUsbtmcBackend();
    RegisterVisaLibraryBackend();
    RegisterSimBackend();
    RegisterSimSocketBackend();
    visa::SetDefaultKind("usb");

    std::string error;
    if (!visa::ActiveBackend(&error)) std::fprintf(stderr, "%s\n", error.c_str());

    // No sleep or shutdown while the meter is written, where logind can prevent it.
    LogindInhibitor inhibitor;
    SetSleepInhibitor(&inhibitor);

    AfxSetResources(&TessalResources());
    return AfxWinMain(argc, argv);
}
