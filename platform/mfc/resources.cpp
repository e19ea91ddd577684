/*
 * Holds a pointer to the program's resource table and searches it linearly by id, returning the
 * first match. Without a table, every lookup answers that there is none.
 */
#include "platform/mfc/resources.h"

namespace {
const ResourceTable* s_resources = nullptr;
}

const char* VersionBlock::Find(std::string_view name) const {
    for (const auto& [key, value] : strings)
        if (name == key) return value;
    return nullptr;
}

void AfxSetResources(const ResourceTable* table) {
    // Only the pointer is kept, so the table must stay alive as long as lookups can happen;
    // nullptr turns every lookup into "none".
    s_resources = table;
}

const DialogTemplate* AfxFindDialog(UINT id) {
    if (!s_resources) return nullptr;
    for (const DialogTemplate* dialog : s_resources->dialogs)
        if (dialog->id == id) return dialog;
    return nullptr;
}

CString AfxLoadString(UINT id) {
    if (!s_resources) return CString();
    for (const StringResource& string : s_resources->strings)
        if (string.id == id) return CString(string.text);
    return CString();
}

HICON AfxFindIcon(UINT id) {
    if (!s_resources) return nullptr;
    for (const IconResource* icon : s_resources->icons)
        if (icon->id == id) return icon;
    return nullptr;
}

const VersionBlock* AfxVersionBlock() {
    return s_resources ? s_resources->version : nullptr;
}
