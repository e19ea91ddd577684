#pragma once
// The images of the standard test package: what the default virtual meter (ids 0x5453/0x4D31,
// firmware 01.20-05-01) takes as its own version again.
#include "tools/package_builder.h"

// Main controller, 01.20.
inline ImageRecipe StandardMainImage() {
    ImageRecipe recipe;
    recipe.targetMode = 2;
    recipe.version = "01.20";
    recipe.firmware = Bytes(1000, 0x11);
    return recipe;
}

// Second controller, 05.
inline ImageRecipe StandardSecondImage() {
    ImageRecipe recipe;
    recipe.targetMode = 0;
    recipe.version = "05";
    recipe.firmware = Bytes(600, 0x22);
    return recipe;
}
