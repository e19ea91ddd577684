#pragma once
// Resource and command ids of Tessal_update.
#include "platform/mfc/mfc_types.h"

constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDS_ABOUTBOX = 101;
constexpr UINT IDD_TESSAL_UPDATE_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;

// The main dialog's progress bar, shown while the meter is written.
constexpr int IDC_PROGRESS = 1000;

// The About box's line that names the folder of the update records.
constexpr int IDC_RECORDS_FOLDER = 1001;

// The About item of the system menu; the four low bits of a system command are the system's.
constexpr UINT IDM_ABOUTBOX = 0x0010;

// The language of every resource: Chinese (Taiwan).
constexpr WORD kResourceLanguage = 0x0404;
