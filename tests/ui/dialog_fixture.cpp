#include "tests/ui/dialog_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "tests/support/standard_images.h"

void DialogFixture::SetUp() {
    MeterFixture::SetUp();
    SetWindowServices(&services_);
    AfxSetResources(&TessalResources());
    SetDialogPlatform(&dialogs);
    char pattern[] = "/tmp/tessal-ui-test-XXXXXX";
    folder_ = mkdtemp(pattern);
}

void DialogFixture::TearDown() {
    std::filesystem::remove_all(folder_);
    SetDialogPlatform(nullptr);
    AfxSetResources(nullptr);
    MeterFixture::TearDown();
}

int DialogFixture::RestartingServices::MessageBox(const char* text, const char* caption,
                                                  UINT style) {
    int answer = test_.windows.MessageBox(text, caption, style);
    if ((style & 0x0F) == MB_YESNO && test_.whileAsked) test_.whileAsked(text ? text : "");
    if ((style & 0x0F) == MB_YESNO && test_.restartTo_) {
        test_.UseMeter(*test_.restartTo_);
        test_.restartTo_.reset();
    }
    return answer;
}

std::string DialogFixture::WritePackage(const Bytes& package, const std::string& name) {
    std::string path = folder_ + "/" + name;
    std::string error;
    EXPECT_TRUE(WriteFile(path, package, &error)) << error;
    return path;
}

ImageRecipe DialogFixture::MainImage() {
    return StandardMainImage();
}

ImageRecipe DialogFixture::SecondImage() {
    return StandardSecondImage();
}
