#include "platform/mfc/qt/qt_window_services.h"

#include "platform/clock.h"
#include "platform/mfc/qt/qt_message_box.h"

int QtWindowServices::MessageBox(const char* text, const char* caption, UINT style) {
    return ShowMessageBox(nullptr, text, caption, style);
}

// A plain sleep: the caller blocks the window thread on purpose, as the meter's timing asks.
void QtWindowServices::Sleep(DWORD ms) {
    CurrentClock().SleepMs(ms);
}
