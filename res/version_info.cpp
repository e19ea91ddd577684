// The version facts of Tessal_update. The window layer gives them to the desktop as the
// application's version; the About box shows the version and the legal line.
#include "res/resource.h"
#include "res/tessal_resources.h"

const VersionBlock kVersionBlock = {
    "1.0.0.1",
    "1.0.0.1",
    kResourceLanguage,
    1200,
    {
        {"CompanyName", ""},
        {"FileDescription", "Tessal_update MFC Application"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "Tessal_update"},
        {"LegalCopyright", "版權所有 (C) 2026"},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Tessal_update.EXE"},
        {"ProductName", "Tessal_update Application"},
        {"ProductVersion", "1, 0, 0, 1"},
    },
};
