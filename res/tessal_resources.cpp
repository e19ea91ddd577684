/*
 * Gathers the two dialogs, the About string, the two-size main icon and the version block into one
 * table.
 */
#include "res/tessal_resources.h"

#include "res/icons.h"
#include "res/resource.h"

const IconResource kMainIcon = {IDR_MAINFRAME, {{32, kIcon128Size32}, {16, kIcon128Size16}}};

const ResourceTable& TessalResources() {
    // Built on the first call; later calls return the same table.
    static const ResourceTable table = {
        {&kMainDialog, &kAboutDialog},
        {{IDS_ABOUTBOX, "關於 Tessal_update(&A)..."}},
        {&kMainIcon},
        &kVersionBlock,
    };
    return table;
}
