#pragma once
// Faces the dialog templates name that a Linux desktop doesn't have, and what stands in for
// them: the same style of letters with the same script coverage. Data.
#include <vector>

struct FontFallback {
    const char* face;                      // as the templates name it (UTF-8)
    std::vector<const char*> substitutes;  // first one installed wins
};

const std::vector<FontFallback>& FontFallbacks();

// Registers the fallbacks with the toolkit; call once, after the application object exists.
void InstallFontFallbacks();
