#include "tests/ui/dialog_fixture.h"

void DialogFixture::SetUp() {
    MeterFixture::SetUp();
    // The person restarts the meter on the first yes/no question after RestartMeterTo().
    person_.restartOnce = true;
    person_.whileAsked = [this](const std::string& question) {
        if (whileAsked) whileAsked(question);
    };
    SetWindowServices(&person_);
    AfxSetResources(&TessalResources());
    SetDialogPlatform(&dialogs);
}

void DialogFixture::TearDown() {
    SetDialogPlatform(nullptr);
    AfxSetResources(nullptr);
    MeterFixture::TearDown();
}

std::string DialogFixture::WritePackage(const Bytes& package, const std::string& name) {
    return files_.Write(name, package);
}

ImageRecipe DialogFixture::MainImage() {
    ImageRecipe recipe;
    recipe.targetMode = 2;
    recipe.version = "01.20";
    recipe.firmware = Bytes(1000, 0x11);
    return recipe;
}

ImageRecipe DialogFixture::SecondImage() {
    ImageRecipe recipe;
    recipe.targetMode = 0;
    recipe.version = "05";
    recipe.firmware = Bytes(600, 0x22);
    return recipe;
}
