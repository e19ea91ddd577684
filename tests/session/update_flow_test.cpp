// The update flow on its own, behind a front end that only records: every way one update ends,
// with the texts it was shown, the refusal boxes, the question put and the order of it all, and
// that nothing reaches the meter before the person said yes.
#include "session/update_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "session/meter_startup.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/standard_images.h"

namespace {

// The status text shown before the switch: the identify reply, then the VID and PID line.
constexpr const char* kReport = "Tessal,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31";
// The connection after the switch: the identify reply above the resource name.
constexpr const char* kConnection =
    "Tessal,TDM-3065,TS000001,01.20-05-01\n\nUSB0::0x5453::0x4D31::TS000001::INSTR";
// The confirmation as RecordingFrontEnd logs it. Here both versions read the same.
constexpr const char* kQuestion =
    "confirm:The system version 01.20-05-01 will update to 01.20-05-01";

// Logs every callback as one tagged string in calls, so a single vector comparison checks both
// what was shown and in what order.
class RecordingFrontEnd final : public UpdateFrontEnd {
  public:
    std::optional<std::string> package;  // what the person picks
    bool yes = true;                     // the answer to the confirmation
    std::vector<std::string> calls;

    // An unset package stands for the person closing the chooser without a choice.
    std::optional<CString> ChoosePackage() override {
        calls.push_back("choose");
        if (!package) return std::nullopt;
        return CString(package->c_str());
    }
    void ShowStatus(const CString& status) override {
        calls.push_back("status:" + std::string(status.View()));
    }
    void Refuse(const char* text, const char* caption) override {
        // A null caption is logged as "(none)" so it differs visibly from an empty one.
        calls.push_back(std::string("refuse:") + text + " | " + (caption ? caption : "(none)"));
    }
    bool Confirm(const CString& question) override {
        calls.push_back("confirm:" + std::string(question.View()));
        return yes;
    }
    // Runs the work at once, between "work" and "work done", so the statuses and stages it reports
    // land between the two entries.
    void RunMeterWork(const std::function<void()>& work) override {
        calls.push_back("work");
        work();
        calls.push_back("work done");
    }
    void Stage(UpdateStage stage) override {
        calls.push_back(std::string("stage:") + StageName(stage));
    }
};

enum class Pick { kNothing, kStandard, kMissing, kOtherVid, kOlder };

// One scenario: the meter's faults, the package picked, the answer given, the expected outcome and
// the exact call log.
struct FlowCase {
    const char* name;
    std::vector<Fault> faults;
    Pick pick;
    bool yes;
    UpdateOutcome outcome;
    std::vector<std::string> calls;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

// The meter work of an update that got as far as `end`: the switch, then each status shown.
std::vector<std::string> Written(std::initializer_list<std::string> tail) {
    // Every run that reaches the meter starts with the choice, the question, the work, the report
    // with "start update..." and the switching stage. The tail follows, then "work done" is
    // appended.
    std::vector<std::string> calls = {"choose", kQuestion, "work",
                                      "status:" + std::string(kReport) + "\nstart update...",
                                      "stage:switching"};
    calls.insert(calls.end(), tail);
    calls.push_back("work done");
    return calls;
}

// d, fail and first are the text fragments that the expected statuses build on.
std::vector<FlowCase> Cases() {
    const std::string d = kConnection;
    const std::string fail = "The update is fail.\nPlease update again.\n";
    const std::string first = "The first file load complete.\n";
    // not_identified logs only the refusal, without "choose", so the package is never offered when
    // identification fails.
    return {
        {"not_identified",
         {{FaultKind::kIdnSilent}},
         Pick::kStandard,
         true,
         UpdateOutcome::kRefused,
         {"refuse:The meter did not answer its identification.\n"
          "Switch the meter off and on, then start the tool again. | VuzErorad"}},
        {"package_unreadable",
         {},
         Pick::kMissing,
         true,
         UpdateOutcome::kRefused,
         {"choose", "status:The first file open fail\nPlease update again."}},
        {"ids_differ",
         {},
         Pick::kOtherVid,
         true,
         UpdateOutcome::kRefused,
         {"choose", "refuse:The VID and PID is different. | VuzErorad"}},
        {"meter_newer",
         {},
         Pick::kOlder,
         true,
         UpdateOutcome::kRefused,
         {"choose",
          "refuse:The system version of meter is more advance then the file you select. | (none)"}},
        {"no_package_chosen", {}, Pick::kNothing, true, UpdateOutcome::kDeclined, {"choose"}},
        {"said_no", {}, Pick::kStandard, false, UpdateOutcome::kDeclined, {"choose", kQuestion}},
        {"switch_failed",
         {{FaultKind::kStaysNormal}},
         Pick::kStandard,
         true,
         UpdateOutcome::kSwitchFailed,
         Written({"status:" + d + "\nupdate fail.\nPlease restart the procedure."})},
        {"image_1_failed",
         {{FaultKind::kEraseBitClear, 2}},
         Pick::kStandard,
         true,
         UpdateOutcome::kImage1Failed,
         Written({"status:" + d + "\n\n", "stage:image 1",
                  "status:" + d + "\n\nThe first file load fail.\n" + fail})},
        {"image_2_failed",
         {{FaultKind::kEraseBitClear, 0}},
         Pick::kStandard,
         true,
         UpdateOutcome::kImage2Failed,
         Written({"status:" + d + "\n\n", "stage:image 1", "status:" + d + "\n\n" + first,
                  "stage:image 2",
                  "status:" + d + "\n\n" + first + "The second file load fail.\n" + fail})},
        {"updated",
         {},
         Pick::kStandard,
         true,
         UpdateOutcome::kUpdated,
         Written({"status:" + d + "\n\n", "stage:image 1", "status:" + d + "\n\n" + first,
                  "stage:image 2",
                  "status:" + d + "\n\n" + first + "The second file load complete.\n",
                  "status:" + d + "\n\n" + first +
                      "The second file load complete.\nmeter update finish.\nPlease restart "
                      "the meter."})},
    };
}

class UpdateFlow : public MeterFixture, public ::testing::WithParamInterface<FlowCase> {
  protected:
    // kNothing gives no path and kMissing a path never written. kOtherVid gives both images VID
    // 0x5454, and kOlder lowers the main image to 01.10, below the meter's 01.20-05-01.
    std::optional<std::string> PackageFor(Pick pick) {
        ImageRecipe main = StandardMainImage();
        ImageRecipe second = StandardSecondImage();
        switch (pick) {
            case Pick::kNothing:
                return std::nullopt;
            case Pick::kMissing:
                return files_.PathOf("missing.pak");
            case Pick::kOtherVid:
                main.vid = second.vid = "0x5454";
                break;
            case Pick::kOlder:
                main.version = "01.10";
                break;
            case Pick::kStandard:
                break;
        }
        return files_.Write("fw.pak", BuildStandardPackage(main, second));
    }

    // Looks only at messages sent since Mark(), so startup traffic does not count.
    bool Sent(const std::string& message) const {
        std::vector<std::string> sent = SentSinceMark();
        return std::find(sent.begin(), sent.end(), message) != sent.end();
    }

  private:
    // Holds the packages written by PackageFor.
    TempDir files_;
};

TEST_P(UpdateFlow, EndsWithItsTextsBoxesAndQuestionInOrder) {
    const FlowCase& c = GetParam();
    MeterSettings meter;
    meter.faults = c.faults;
    UseMeter(meter);
    // The meter is identified before Mark() so the identification traffic stays out of what Sent
    // sees.
    ASSERT_EQ(IdentifyMeter(), StartUp::kReady);
    Mark();

    RecordingFrontEnd frontEnd;
    frontEnd.package = PackageFor(c.pick);
    frontEnd.yes = c.yes;
    EXPECT_EQ(RunUpdateFlow(frontEnd), c.outcome);
    EXPECT_EQ(frontEnd.calls, c.calls);
    // The meter hears of the update only once the person has said yes.
    EXPECT_EQ(Sent("syst:update\n"), MeterWritten(c.outcome));
    // Only a full update checks the flash. The main image is expected at position 2 and the second
    // image at position 0.
    if (c.outcome == UpdateOutcome::kUpdated) {
        EXPECT_EQ(Meter().ProgrammedFlash(2), ExpectedFlash(StandardMainImage()));
        EXPECT_EQ(Meter().ProgrammedFlash(0), ExpectedFlash(StandardSecondImage()));
    }
}

// Instances are named after each case's name.
INSTANTIATE_TEST_SUITE_P(Session, UpdateFlow, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
