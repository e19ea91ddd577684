#pragma once
// Whole runs of the tool against a virtual meter that outlives them. Each run starts as a new
// process would: fresh updater state, no VISA session and no lock held, a new window system,
// console and application object; then the application's start-up runs, the person at the
// desk presses "Select" once (when a package is given) and closes the dialog. The meter, its
// flash and the clock carry over from run to run, as they do on a real bench.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/meter_bus.h"
#include "sim/virtual_meter.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/scripted_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_texts.h"
#include "tools/package_builder.h"

struct RunScript {
    explicit RunScript(std::optional<std::string> file = std::nullopt, bool restartByPower = false)
        : package(std::move(file)), powerCycleOnRestart(restartByPower) {}

    // The file the person picks after start-up; nullopt: "Select" is not pressed.
    std::optional<std::string> package;
    // Answers to the owner-less questions in turn; none left: Yes.
    std::deque<int> answers;
    // The person switches the meter off and on when the tool asks for a restart.
    bool powerCycleOnRestart = false;
    // Runs once the dialog is shown, before anything else is done in it.
    std::function<void()> whileShown;
    // What stands between the tool and the meter in this run, made from the meter's own
    // backend (a tap that counts exchanges or cuts the power); none: the meter's backend.
    std::function<std::shared_ptr<InstrumentBackend>(std::shared_ptr<InstrumentBackend>)> bus;
};

struct RunResult {
    std::string status;  // the status text when the dialog closed
    bool selectEnabled = false;
    std::vector<BoxCall> boxes;        // owner-less: warnings and questions, in order
    std::vector<BoxCall> dialogBoxes;  // owned by the main dialog
    uint64_t elapsedMs = 0;            // clock time the person waited
    std::vector<std::string> sent;     // every message that reached the meter in this run
    int keyWaits = 0;                  // console key waits, echoed or not
    bool clickedSelect = false;        // the dialog was shown with "Select" enabled
};

class ToolBench : public MeterFixture {
  public:
    // The standard package of these tests: image 1 for the main controller (five blocks),
    // image 2 for the second controller (five blocks).
    static ImageRecipe MainImage();
    static ImageRecipe SecondImage();

  protected:
    void SetUp() override;
    void TearDown() override;

    RunResult RunTool(const std::shared_ptr<VirtualMeter>& meter, const RunScript& script);
    // The same on a bus of several meters; the person restarts and `sent` follows the first,
    // the one the tool takes at start-up.
    RunResult RunTool(const std::shared_ptr<MeterBus>& bus, const RunScript& script);

    // The standard package, written once per test.
    const std::string& StandardPackage();
    std::string WritePackage(const std::string& name, const Bytes& bytes);

    // True when both targets hold exactly the package's payloads and the main controller is
    // sealed.
    static bool FullyProgrammed(const VirtualMeter& meter);

  private:
    TempDir files_;
    std::string standardPackage_;
};
