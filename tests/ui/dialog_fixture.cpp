/*
 * Prepares main-dialog tests. SetUp installs, after MeterFixture's set-up, the person at the desk
 * as window services, the program's resources and the scripted dialog platform. TearDown removes
 * the platform and the resources before the base tears down. The images are the standard recipes.
 */
#include "tests/ui/dialog_fixture.h"

#include "tests/support/standard_images.h"

void DialogFixture::SetUp() {
    MeterFixture::SetUp();
    // The person restarts the meter on the first yes/no question after RestartMeterTo().
    person_.restartOnce = true;
    // whileAsked is checked at each question, so a test may set it after SetUp.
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
    return StandardMainImage();
}

ImageRecipe DialogFixture::SecondImage() {
    return StandardSecondImage();
}
