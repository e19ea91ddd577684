#pragma once
// A main-dialog test: the virtual meter, the scripted window services and console of
// MeterFixture, a scripted window system for the dialogs, the program's resources and its
// application object. The person at the desk can also "restart the meter" while a question is
// open: RestartMeterTo() puts another meter on the bus when the next question is asked.
#include <functional>
#include <optional>
#include <string>

#include "platform/mfc/resources.h"
#include "res/resource.h"
#include "res/tessal_resources.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/person_at_the_desk.h"
#include "tests/support/scripted_dialog_host.h"
#include "tools/package_builder.h"
#include "ui/updater_app.h"
#include "ui/updater_dlg.h"

class DialogFixture : public MeterFixture {
  public:
    // Writes a package into the test's own folder and returns its path.
    std::string WritePackage(const Bytes& package, const std::string& name = "fw.pak");
    std::string Folder() const { return files_.Path(); }

    // The standard images: main controller 01.20, second controller 05, the meter's ids.
    static ImageRecipe MainImage();
    static ImageRecipe SecondImage();

  protected:
    void SetUp() override;
    void TearDown() override;

    // The meter the user brings back while the next yes/no question is open.
    void RestartMeterTo(const MeterSettings& settings) {
        person_.restartMeter = [this, settings] { UseMeter(settings); };
    }
    // Runs while each yes/no question is open, with its text.
    std::function<void(const std::string& question)> whileAsked;

    // Runs the main dialog as the program does, to its end.
    void RunApp() { app.InitInstance(); }

    ScriptedWindow& Main() { return dialogs.Window(IDD_TESSAL_UPDATE_DIALOG); }
    const std::string& Status() { return Main().Text(IDC_STATIC); }

    CUpdaterApp app;
    ScriptedDialogPlatform dialogs{windows.events};

  private:
    PersonAtTheDesk person_{windows};
    TempDir files_;
};
