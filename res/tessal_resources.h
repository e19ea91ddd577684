#pragma once
// Every resource of Tessal_update in one table, for AfxSetResources().
#include "platform/mfc/resources.h"

const ResourceTable& TessalResources();

// The pieces of the table.
extern const DialogTemplate kMainDialog;   // 102
extern const DialogTemplate kAboutDialog;  // 100
extern const IconResource kMainIcon;       // 128
extern const VersionBlock kVersionBlock;
