#pragma once
// The program's resources as the window layer finds them: dialog templates, strings, icons
// and the version facts, looked up by id. The program hands its table over once at start-up
// (AfxSetResources); the layer keeps a pointer, the table must outlive every window.
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/mfc/dialog_template.h"
#include "platform/mfc/mfc_types.h"

// One image of an icon: `size` × `size` pixels as XPM text.
struct IconImage {
    int size;
    const char* const* xpm;
};

struct IconResource {
    UINT id;
    std::vector<IconImage> images;  // largest first
};

struct StringResource {
    UINT id;
    const char* text;  // UTF-8
};

// What a version resource says about the program.
struct VersionBlock {
    const char* fileVersion;     // "1.0.0.1"
    const char* productVersion;  // "1.0.0.1"
    WORD language;
    WORD codePage;
    std::vector<std::pair<const char*, const char*>> strings;  // name, value (UTF-8)

    // The value of string `name`, or nullptr.
    const char* Find(std::string_view name) const;
};

struct ResourceTable {
    std::vector<const DialogTemplate*> dialogs;
    std::vector<StringResource> strings;
    std::vector<const IconResource*> icons;
    const VersionBlock* version = nullptr;
};

void AfxSetResources(const ResourceTable* table);  // nullptr: no resources

const DialogTemplate* AfxFindDialog(UINT id);  // nullptr when there is none
CString AfxLoadString(UINT id);                // the empty text when there is none
HICON AfxFindIcon(UINT id);                    // nullptr when there is none
const VersionBlock* AfxVersionBlock();         // nullptr when there is none
