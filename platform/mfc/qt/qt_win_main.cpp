/*
 * Creates the QApplication, takes the product version from the resources and installs the font
 * fallbacks. For the duration of the application object's run, it installs the Qt dialog platform
 * and window services, then clears both again before they go out of scope.
 */
#include <QApplication>
#include <cstdio>

#include "platform/mfc/qt/fonts.h"
#include "platform/mfc/qt/qt_dialog_host.h"
#include "platform/mfc/qt/qt_window_services.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/win_main.h"

int AfxWinMain(int argc, char** argv) {
    QApplication application(argc, argv);
    if (const VersionBlock* version = AfxVersionBlock())
        QApplication::setApplicationVersion(QString::fromUtf8(version->productVersion));
    InstallFontFallbacks();

    QtDialogPlatform dialogs;
    QtWindowServices windows;
    SetDialogPlatform(&dialogs);
    SetWindowServices(&windows);
    CWinApp* app = AfxGetApp();
    // Without an application object, the exit code is 1 and a note goes to stderr.
    int code = app ? AfxRunApp(*app) : 1;
    if (!app) std::fprintf(stderr, "no application object\n");
    // Cleared in reverse order before `windows` and `dialogs` are destroyed, so no pointer to them
    // is left installed.
    SetWindowServices(nullptr);
    SetDialogPlatform(nullptr);
    return code;
}
