#include "platform/mfc/resources.h"

namespace {
const ResourceTable* g_resources = nullptr;
}

const char* VersionBlock::Find(std::string_view name) const {
    for (const auto& [key, value] : strings)
        if (name == key) return value;
    return nullptr;
}

void AfxSetResources(const ResourceTable* table) {
    g_resources = table;
}

const DialogTemplate* AfxFindDialog(UINT id) {
    if (!g_resources) return nullptr;
    for (const DialogTemplate* dialog : g_resources->dialogs)
        if (dialog->id == id) return dialog;
    return nullptr;
}

CString AfxLoadString(UINT id) {
    if (!g_resources) return CString();
    for (const StringResource& string : g_resources->strings)
        if (string.id == id) return CString(string.text);
    return CString();
}

HICON AfxFindIcon(UINT id) {
    if (!g_resources) return nullptr;
    for (const IconResource* icon : g_resources->icons)
        if (icon->id == id) return icon;
    return nullptr;
}

const VersionBlock* AfxVersionBlock() {
    return g_resources ? g_resources->version : nullptr;
}
