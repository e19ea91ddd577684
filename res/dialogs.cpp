// Dialog templates 102 (the main dialog) and 100 (the About box), in dialog units.
#include "res/resource.h"
#include "res/tessal_resources.h"

namespace {
// Both templates below use this font, and because each sets DS_SETFONT, its dialog units are
// measured against it, so a change here rescales every control in both dialogs. The main dialog
// keeps a 7-unit margin on its 320-unit width: the status box runs from 7 to 313, and the buttons
// (7 to 75, 79 to 145) and the progress bar (151 to 313) share one row at y 116.
constexpr DialogFont kDialogFont = {9, "新細明體", 0, false, 1};
}

// clang-format off
const DialogTemplate kMainDialog = {
    IDD_TESSAL_UPDATE_DIALOG, true, kResourceLanguage,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    WS_EX_APPWINDOW,
    0, 0, 320, 137,
    "VUZ erorad",
    kDialogFont,
    {
        {IDOK, ControlClass::kButton, "Select",
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
         7, 116, 68, 14},
        {IDCANCEL, ControlClass::kButton, "Exit",
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
         79, 116, 66, 14},
        {IDC_STATIC, ControlClass::kStatic,
         "Click \"Select\" button and find the file you want to update",
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, WS_EX_STATICEDGE | WS_EX_CLIENTEDGE,
         7, 7, 306, 103, 0, "status"},
        // Hidden until an update writes to the meter; beside the buttons, under the status.
        {IDC_PROGRESS, ControlClass::kProgress, "", WS_CHILD, 0,
         151, 116, 162, 14, 0, "progress"},
    },
};

// Unlike the main dialog this one lacks WS_VISIBLE, and its records-folder line carries no text of
// its own. The OK button (178 + 50) and that line (40 + 188) both end at 228, 7 units inside the
// 235-unit width.
const DialogTemplate kAboutDialog = {
    IDD_ABOUTBOX, false, kResourceLanguage,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0, 0, 235, 55,
    "關於 Tessal_update",
    kDialogFont,
    {
        {IDC_STATIC, ControlClass::kStatic, "",
         WS_CHILD | WS_VISIBLE | SS_ICON, 0,
         11, 17, 20, 20, IDR_MAINFRAME, "Tessal_update"},
        {IDC_STATIC, ControlClass::kStatic, "Tessal_update Version 1.0",
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX, 0,
         40, 10, 119, 8},
        {IDC_STATIC, ControlClass::kStatic, "版權所有 (C) 2026",
         WS_CHILD | WS_VISIBLE | WS_GROUP, 0,
         40, 25, 119, 8},
        {IDC_RECORDS_FOLDER, ControlClass::kStatic, "",
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX, 0,
         40, 40, 188, 8, 0, "update records"},
        {IDOK, ControlClass::kButton, "確定",
         WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
         178, 7, 50, 14},
    },
};
// clang-format on
