#include "platform/mfc/qt/qt_window_services.h"

#include "platform/clock.h"
#include "platform/mfc/qt/qt_message_box.h"
#include "platform/mfc/qt/window_thread.h"

int QtWindowServices::MessageBox(const char* text, const char* caption, UINT style) {
    return OnWindowThread([&] { return ShowMessageBox(nullptr, text, caption, style); });
}

// A plain sleep of the calling thread: the meter's timing asks for it. Work that must not
// block the window runs aside (DialogHost::RunAside).
void QtWindowServices::Sleep(DWORD ms) {
    CurrentClock().SleepMs(ms);
}
