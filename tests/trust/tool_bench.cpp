/*
 * Runs the tool as a new process would against a virtual meter that outlives the run, with the
 * person at the desk, console and dialogs all scripted, and collects what the run showed and sent.
 * RunTool resets updater state, puts a SimBackend over the bus (wrapped by the script's hook if
 * given), installs the scripted services, then builds and starts the application inside a scope
 * before reading the results. Package and image helpers give the fixed two-image package that
 * FullyProgrammed checks against.
 */
#include "tests/trust/tool_bench.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/mfc/dialog_host.h"
#include "platform/mfc/resources.h"
#include "res/resource.h"
#include "res/tessal_resources.h"
#include "sim/sim_backend.h"
#include "state/updater_state.h"
#include "tests/support/person_at_the_desk.h"
#include "tests/support/scripted_dialog_host.h"
#include "ui/updater_app.h"

namespace {

// Deterministic bytes: byte i is seed + 13*i + i/256, kept to 8 bits; the i/256 term shifts the
// pattern each 256 bytes. For seed 0x11 and i = 300: 17 + 3900 + 1 = 3918, which is 78 after
// wrapping.
Bytes Firmware(size_t size, uint8_t seed) {
    Bytes firmware(size);
    for (size_t i = 0; i < size; ++i) firmware[i] = static_cast<uint8_t>(seed + i * 13 + i / 256);
    return firmware;
}

}  // namespace

void ToolBench::SetUp() {
    MeterFixture::SetUp();
    AfxSetResources(&TessalResources());
}

// Undoes SetUp in reverse order, so the base fixture tears down with no dialog platform or
// resources still set.
void ToolBench::TearDown() {
    SetDialogPlatform(nullptr);
    AfxSetResources(nullptr);
    MeterFixture::TearDown();
}

RunResult ToolBench::RunTool(const std::shared_ptr<VirtualMeter>& meter, const RunScript& script) {
    return RunTool(std::make_shared<MeterBus>(std::vector<std::shared_ptr<VirtualMeter>>{meter}),
                   script);
}

RunResult ToolBench::RunTool(const std::shared_ptr<MeterBus>& bus, const RunScript& script) {
    // The bus must hold at least one meter; the first is the one power-cycled on restart and whose
    // traffic fills `sent`.
    const std::shared_ptr<VirtualMeter>& meter = bus->Meters().front();
    ResetUpdaterState();
    // A new process: whatever an earlier run held (sessions, the lock) went with it.
    std::shared_ptr<InstrumentBackend> backend = std::make_shared<SimBackend>(bus);
    // The hook gets the SimBackend and returns whatever the tool should talk through, such as a
    // tap that counts exchanges or cuts the power.
    visa::UseBackend(script.bus ? script.bus(backend) : backend);

    ScriptedWindowServices services(clock);
    services.answers = script.answers;
    PersonAtTheDesk person(services);
    person.restartOn = kRestartQuestion;
    if (script.powerCycleOnRestart) person.restartMeter = [&] { meter->PowerCycle(); };
    ScriptedConsole runConsole;
    ScriptedDialogPlatform dialogs(services.events);
    RunResult result;
    if (script.package) dialogs.fileAnswers = {*script.package};
    // Runs each time the main dialog is shown: the script's hook first, then, only when a package
    // is given, it records whether Select was enabled and clicks it.
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[&](ScriptedDialogHost& host) {
        if (script.whileShown) script.whileShown();
        if (!script.package) return;
        result.clickedSelect = dialogs.Window(IDD_TESSAL_UPDATE_DIALOG).Enabled(IDOK);
        host.Click(IDOK);
    }};
    ScopedWindowServices usePerson(person, &windows);
    ScopedConsole useRunConsole(runConsole, &console);
    SetDialogPlatform(&dialogs);

    // The meter's traffic accumulates across runs, so only entries from this index on belong to
    // this run.
    const size_t sentBefore = meter->Traffic().size();
    const uint64_t start = clock.NowMs();
    {
        // The application lives only inside this scope, so it is destroyed before the elapsed time
        // is taken and the results are read.
        CUpdaterApp app;
        app.InitInstance();
    }
    result.elapsedMs = clock.NowMs() - start;

    ScriptedWindow& main = dialogs.Window(IDD_TESSAL_UPDATE_DIALOG);
    result.status = main.Text(IDC_STATIC);
    result.selectEnabled = main.Enabled(IDOK);
    result.boxes = services.boxes;
    result.dialogBoxes = dialogs.boxes;
    result.keyWaits = runConsole.silentKeyWaits + runConsole.echoedKeyWaits;
    for (size_t i = sentBefore; i < meter->Traffic().size(); ++i)
        result.sent.push_back(meter->Traffic()[i].bytes);

    // `dialogs` is local and is about to go out of scope.
    SetDialogPlatform(nullptr);
    return result;
}

ImageRecipe ToolBench::MainImage() {
    ImageRecipe recipe;
    recipe.targetMode = 2;
    recipe.version = "01.20";
    // 1240 bytes, 40 short of five 256-byte lengths.
    recipe.firmware = Firmware(5 * 256 - 40, 0x11);
    return recipe;
}

ImageRecipe ToolBench::SecondImage() {
    ImageRecipe recipe;
    recipe.targetMode = 0;
    recipe.version = "05";
    // 1273 bytes, 7 short of five 256-byte lengths, with a different seed so the two payloads
    // differ.
    recipe.firmware = Firmware(5 * 256 - 7, 0x83);
    return recipe;
}

const std::string& ToolBench::StandardPackage() {
    // The path is cached, so the package is built and written only once per fixture.
    if (standardPackage_.empty())
        standardPackage_ =
            WritePackage("standard.pak", BuildStandardPackage(MainImage(), SecondImage()));
    return standardPackage_;
}

std::string ToolBench::WritePackage(const std::string& name, const Bytes& bytes) {
    return files_.Write(name, bytes);
}

// Target 2 must hold the main image and be sealed, target 0 must hold the second image, and the
// meter must report its firmware whole.
bool ToolBench::FullyProgrammed(const VirtualMeter& meter) {
    return meter.ProgrammedFlash(2) == ExpectedFlash(MainImage()) && meter.Sealed(2) &&
           meter.ProgrammedFlash(0) == ExpectedFlash(SecondImage()) && meter.FirmwareWhole();
}
