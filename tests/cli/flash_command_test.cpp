// Whole runs of tessal-flash in this process, over virtual meters on a manual clock: the exit
// status, what goes to standard output and standard error, and what reached each meter.
#include "cli/flash_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <sstream>

#include "cli/json_reader.h"
#include "link/instrument_session.h"
#include "platform/sim_socket/sim_socket_backend.h"
#include "platform/visa/backend.h"
#include "session/update_flow.h"
#include "sim/meter_bus.h"
#include "sim/sim_backend.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/other_process.h"
#include "tests/support/standard_images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_records.h"

namespace {

constexpr const char* kNormalReport = "Tessal,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31";
constexpr const char* kConnection =
    "Tessal,TDM-3065,TS000001,01.20-05-01\n\nUSB0::0x5453::0x4D31::TS000001::INSTR\n\n";
constexpr const char* kConfirmation = "The system version 01.20-05-01 will update to 01.20-05-01";

MeterSettings MeterAs(std::string serial = "TS000001", std::vector<Fault> faults = {}) {
    MeterSettings settings;
    settings.serial = std::move(serial);
    settings.faults = std::move(faults);
    return settings;
}

class FlashCommand : public MeterFixture {
  protected:
    void SetUp() override {
        MeterFixture::SetUp();
        PutOnBus({MeterAs()});
        terminal.ask = [this](const std::string& question) {
            asked.push_back(question);
            bool yes = !answers.empty() && answers.front();
            if (!answers.empty()) answers.pop_front();
            return yes;
        };
    }

    // These meters, in this order, are the bus from now on.
    void PutOnBus(const std::vector<MeterSettings>& settings) {
        bus = MeterBus::FromSettings(settings);
        visa::UseBackend(std::make_shared<SimBackend>(bus));
    }
    VirtualMeter& OnBus(size_t index) { return *bus->Meters()[index]; }

    // One run of the command, as a fresh process would make it: the same meters on the bus,
    // nothing remembered from a run before.
    int Run(std::vector<std::string> args) {
        ResetUpdaterState();
        visa::UseBackend(std::make_shared<SimBackend>(bus));
        out.str("");
        err.str("");
        asked.clear();
        return RunFlashTool(args, terminal);
    }

    std::string Package(ImageRecipe main = StandardMainImage(),
                        ImageRecipe second = StandardSecondImage()) {
        return files.Write("fw.pak", BuildStandardPackage(main, second));
    }

    // Whether the meter was written: sent the switch, an erase or a block.
    static bool Written(const VirtualMeter& meter) {
        for (const VirtualMeter::Received& received : meter.Traffic()) {
            const std::string& bytes = received.bytes;
            if (bytes == "syst:update\n" || bytes.rfind("erase", 0) == 0 || bytes.size() > 100)
                return true;
        }
        return false;
    }
    static bool Programmed(const VirtualMeter& meter) {
        return meter.ProgrammedFlash(2) == ExpectedFlash(StandardMainImage()) &&
               meter.ProgrammedFlash(0) == ExpectedFlash(StandardSecondImage());
    }

    std::vector<JsonObject> JsonOut() const {
        std::vector<JsonObject> objects;
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            std::optional<JsonObject> object = ReadJsonLine(line);
            EXPECT_TRUE(object) << "not a JSON object: " << line;
            if (object) objects.push_back(*object);
        }
        return objects;
    }

    std::shared_ptr<MeterBus> bus;
    TempDir files;
    std::ostringstream out;
    std::ostringstream err;
    FlashTerminal terminal{out, err, false, {}, false, nullptr};
    std::deque<bool> answers;
    std::vector<std::string> asked;
};

TEST_F(FlashCommand, GoodPackageUpdatesTheMeterAndSaysSoLineByLine) {
    EXPECT_EQ(Run({"update", Package(), "--yes"}), kExitUpdated);
    EXPECT_TRUE(Programmed(OnBus(0)));
    // The confirmation it answered, the session's status texts as they grew, and the stages,
    // with the progress lines in between.
    std::string text;
    std::vector<std::string> bars;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        bool bar = line.rfind("Image 1 [", 0) == 0 || line.rfind("Image 2 [", 0) == 0;
        (bar ? bars.emplace_back() : text) += line + "\n";
    }
    EXPECT_EQ(text, std::string(kConfirmation) + "\n" + kNormalReport + "\nstart update...\n" +
                        "Switching the meter to its update mode\n" + kConnection +
                        "Image 1: erasing target 2\n"
                        "The first file load complete.\n"
                        "Image 2: erasing target 0\n"
                        "The second file load complete.\n"
                        "meter update finish.\nPlease restart the meter.\n");
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.front(), "Image 1 [....................]  0/4 blocks    0%\n");
    EXPECT_EQ(bars.back(), "Image 2 [####################]  3/3 blocks  100%\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(asked.empty());
}

TEST_F(FlashCommand, OnATerminalTheBarIsEndedBeforeTheNextStatusText) {
    terminal.outIsTerminal = true;
    EXPECT_EQ(Run({"update", Package(), "--yes"}), kExitUpdated);
    const std::string text = out.str();
    EXPECT_NE(text.find("\rImage 1 [####################]  4/4 blocks  100%\x1b[K\n"
                        "The first file load complete.\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(
        text.ends_with("100%\x1b[K\nThe second file load complete.\n"
                       "meter update finish.\nPlease restart the meter.\n"))
        << text;
}

TEST_F(FlashCommand, JsonReadsBackAsStagesProgressStatusAndTheOutcome) {
    ASSERT_EQ(Run({"update", Package(), "--yes", "--json"}), kExitUpdated);
    std::vector<JsonObject> objects = JsonOut();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(
        objects.front(),
        (JsonObject{{"event", "confirmation"}, {"question", kConfirmation}, {"yes", "true"}}));
    EXPECT_EQ(objects.back(),
              (JsonObject{{"event", "outcome"},
                          {"outcome", "updated"},
                          {"exit_status", "0"},
                          {"status", std::string(kConnection) +
                                         "The first file load complete.\n"
                                         "The second file load complete.\n"
                                         "meter update finish.\nPlease restart the meter."}}));
    // Per stage: its erase, then its percentages rising to 100, each once.
    std::map<std::string, std::vector<int>> percents;
    std::vector<std::string> steps;
    for (const JsonObject& object : objects) {
        if (object.at("event") == "stage")
            steps.push_back(object.at("stage") + " " + object.at("step"));
        if (object.at("event") == "progress")
            percents[object.at("stage")].push_back(std::stoi(object.at("percent")));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"switching switching", "image 1 erasing",
                                               "image 2 erasing"}));
    for (const char* stage : {"image 1", "image 2"}) {
        const std::vector<int>& seen = percents[stage];
        ASSERT_FALSE(seen.empty()) << stage;
        EXPECT_EQ(seen.front(), 0) << stage;
        EXPECT_EQ(seen.back(), 100) << stage;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << stage;
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << stage;
    }
}

// Each way the command ends before anything was written to the meter, with its exit status and
// the sentence the person sees.
struct Refusal {
    const char* name;
    std::vector<MeterSettings> bus;
    std::function<std::vector<std::string>(FlashCommand&, const std::string& package)> args;
    std::function<std::string(FlashCommand&)> package;  // nullptr: the standard one
    int exitStatus;
    std::string errText;  // standard error holds this
    std::string outText;  // standard output holds this
    bool identified;      // the meter was asked who it is
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class FlashRefusal : public FlashCommand, public ::testing::WithParamInterface<Refusal> {
  public:
    std::string StandardPackage() { return Package(); }
    std::string PackageWith(ImageRecipe main, ImageRecipe second) { return Package(main, second); }
    std::string NotAPackage() { return files.Write("text.pak", Bytes(600, 'x')); }
    std::string SecondImageCutShort() {
        Bytes package = BuildStandardPackage(StandardMainImage(), StandardSecondImage());
        package.resize(package.size() - 100);
        return files.Write("short.pak", package);
    }
};

auto Yes = [](FlashCommand&, const std::string& package) {
    return std::vector<std::string>{"update", package, "--yes"};
};

std::vector<Refusal> Refusals() {
    ImageRecipe otherVid1 = StandardMainImage();
    ImageRecipe otherVid2 = StandardSecondImage();
    otherVid1.vid = otherVid2.vid = "0x5454";
    ImageRecipe older = StandardMainImage();
    older.version = "01.10";
    MeterSettings silent = MeterAs("TS000001", {{FaultKind::kIdnSilent}});
    return {
        {"package_holds_no_images",
         {MeterAs()},
         Yes,
         [](FlashCommand& t) { return static_cast<FlashRefusal&>(t).NotAPackage(); },
         kExitRefused,
         "",
         "The first file open fail\nPlease update again.\n",
         true},
        {"second_image_missing",
         {MeterAs()},
         Yes,
         [](FlashCommand& t) { return static_cast<FlashRefusal&>(t).SecondImageCutShort(); },
         kExitRefused,
         "",
         "The second file open fail\nPlease update again.\n",
         true},
        {"ids_differ",
         {MeterAs()},
         Yes,
         [otherVid1, otherVid2](FlashCommand& t) {
             return static_cast<FlashRefusal&>(t).PackageWith(otherVid1, otherVid2);
         },
         kExitRefused,
         "The VID and PID is different.\n",
         "",
         true},
        {"meter_newer_than_package",
         {MeterAs()},
         Yes,
         [older](FlashCommand& t) {
             return static_cast<FlashRefusal&>(t).PackageWith(older, StandardSecondImage());
         },
         kExitRefused,
         "The system version of meter is more advance then the file you select.\n",
         "",
         true},
        {"no_terminal_and_no_yes",
         {MeterAs()},
         [](FlashCommand&, const std::string& package) {
             return std::vector<std::string>{"update", package};
         },
         nullptr,
         kExitRefused,
         "There is no terminal to confirm the update on; give --yes to update without asking.\n",
         "",
         false},
        {"usage",
         {MeterAs()},
         [](FlashCommand&, const std::string&) {
             return std::vector<std::string>{"update", "--yes"};
         },
         nullptr,
         kExitRefused,
         "tessal-flash: update needs a PACKAGE\nusage: tessal-flash",
         "",
         false},
        {"several_meters_and_no_choice",
         {MeterAs("TS000001"), MeterAs("TS000002")},
         Yes,
         nullptr,
         kExitRefused,
         "There are several meters on the bus; choose one with --meter SERIAL:\n"
         "  TS000001  USB0::0x5453::0x4D31::TS000001::INSTR\n"
         "  TS000002  USB0::0x5453::0x4D31::TS000002::INSTR\n",
         "",
         false},
        {"chosen_meter_not_on_the_bus",
         {MeterAs("TS000001"), MeterAs("TS000002")},
         [](FlashCommand&, const std::string& package) {
             return std::vector<std::string>{"update", package, "--yes", "--meter", "TS000003"};
         },
         nullptr,
         kExitNoMeter,
         "There is no meter with serial number TS000003 on the bus.\n",
         "",
         false},
        {"no_meter",
         {MeterAs("TS000001", {{FaultKind::kNoInstrument}})},
         Yes,
         nullptr,
         kExitNoMeter,
         "Can not find USBTMC device!\n",
         "",
         false},
        {"meter_does_not_identify",
         {silent},
         Yes,
         nullptr,
         kExitNoMeter,
         "The meter did not answer its identification.\n"
         "Switch the meter off and on, then start the tool again.\n",
         "",
         true},
    };
}

TEST_P(FlashRefusal, EndsBeforeTheMeterIsWrittenWithItsStatusAndText) {
    const Refusal& c = GetParam();
    PutOnBus(c.bus);
    std::string package = c.package ? c.package(*this) : StandardPackage();
    EXPECT_EQ(Run(c.args(*this, package)), c.exitStatus);
    EXPECT_NE(err.str().find(c.errText), std::string::npos) << err.str();
    if (c.errText.empty()) {
        EXPECT_EQ(err.str(), "");
    }
    EXPECT_NE(out.str().find(c.outText), std::string::npos) << out.str();
    for (size_t i = 0; i < c.bus.size(); ++i) {
        EXPECT_FALSE(Written(OnBus(i))) << "meter " << i;
        if (i > 0 || !c.identified) {
            EXPECT_TRUE(OnBus(i).Traffic().empty()) << "meter " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FlashCommand, FlashRefusal, ::testing::ValuesIn(Refusals()),
                         [](const auto& row) { return std::string(row.param.name); });

// Each meter of a run over several is updated by a copy of the tool of its own: meters that live
// inside one process can't be shared with the copies, so the run is refused before any is
// touched, as is one without anybody to confirm it or with a package that can't be read.
TEST_F(FlashCommand, SeveralMetersAtOnceAreRefusedUntouchedWhereTheCopiesCouldNotGo) {
    PutOnBus({MeterAs("TS000001"), MeterAs("TS000002")});
    const std::string package = Package();
    const std::string missing = files.PathOf("missing.pak");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"update", package, "--all", "--yes"},
         "The virtual meters of sim and sim:FILE live inside each copy of the tool, so several "
         "meters can't be updated at once there; serve them with tessal-virtual-meter and "
         "TESSAL_VISA=sim-socket:PATH.\n"},
        {{"update", package, "--meter", "TS000001", "--meter", "TS000002"},
         "There is no terminal to confirm the update on; give --yes to update without "
         "asking.\n"},
        {{"watch", missing, "--yes"},
         "tessal-flash: cannot read the package " + missing + ": No such file or directory\n"},
    };
    for (const auto& [args, said] : cases) {
        EXPECT_EQ(Run(args), kExitRefused) << args[0];
        EXPECT_EQ(err.str(), said);
        EXPECT_FALSE(Written(OnBus(0)));
        EXPECT_FALSE(Written(OnBus(1)));
    }
    // With --json the stream still ends with its summary.
    EXPECT_EQ(Run({"update", package, "--all", "--yes", "--json"}), kExitRefused);
    EXPECT_EQ(out.str(),
              R"({"event":"refused","text":"The virtual meters of sim and sim:FILE live inside )"
              R"(each copy of the tool, so several meters can't be updated at once there; serve )"
              R"(them with tessal-virtual-meter and TESSAL_VISA=sim-socket:PATH."})"
              "\n"
              R"({"event":"summary","meters":0,"updated":0,"up_to_date":0,"exit_status":2,)"
              R"("results":[]})"
              "\n");
}

// A package that can't be read at all is refused before the bus is looked at, with its path
// and the reason; no wait, no meter opened.
TEST_F(FlashCommand, AnUnreadablePackageIsRefusedBeforeAnyMeterIsTouched) {
    std::string fifo = files.Path() + "/fifo.pak";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* why;
    } rows[] = {
        {files.Path() + "/none.pak", "No such file or directory"},
        {files.Path(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {files.Write("empty.pak", Bytes{}), "empty"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const uint64_t before = CurrentClock().NowMs();
        EXPECT_EQ(Run({"update", row.path, "--yes", "--json"}), kExitRefused);
        EXPECT_EQ(err.str(),
                  "tessal-flash: cannot read the package " + row.path + ": " + row.why + "\n");
        std::vector<JsonObject> lines = JsonOut();
        ASSERT_EQ(lines.size(), 2u) << out.str();
        EXPECT_EQ(lines[0].at("event"), "refused");
        EXPECT_EQ(lines[1].at("outcome"), "refused");
        EXPECT_EQ(CurrentClock().NowMs(), before);
        EXPECT_TRUE(OnBus(0).Traffic().empty());
    }
}

TEST_F(FlashCommand, OnATerminalTheConfirmationIsAskedAndANoEndsUntouched) {
    terminal.canAsk = true;
    answers = {false};
    EXPECT_EQ(Run({"update", Package()}), kExitRefused);
    EXPECT_EQ(asked, std::vector<std::string>{kConfirmation});
    EXPECT_FALSE(Written(OnBus(0)));

    answers = {true};
    EXPECT_EQ(Run({"update", Package()}), kExitUpdated);
    EXPECT_EQ(asked, std::vector<std::string>{kConfirmation});
    EXPECT_TRUE(Programmed(OnBus(0)));
}

TEST_F(FlashCommand, MeterInUseByAnotherProgramIsNotTouched) {
    constexpr int kOtherProgram = -1;
    ASSERT_TRUE(OnBus(0).Claim(kOtherProgram));
    EXPECT_EQ(Run({"update", Package(), "--yes"}), kExitNoMeter);
    EXPECT_EQ(err.str(),
              "Can not find USBTMC device!\n"
              "USB0::0x5453::0x4D31::TS000001::INSTR is in use by another program. Close that "
              "program, then try again.\n");
    EXPECT_TRUE(OnBus(0).Traffic().empty());
    EXPECT_EQ(Run({"list"}), kExitUpdated);
    EXPECT_NE(out.str().find("unavailable"), std::string::npos) << out.str();
    EXPECT_TRUE(OnBus(0).Traffic().empty());
}

// A failure halfway leaves the meter in its update mode; the next run with --yes finds it there
// and updates it again without a question, as the window's restart path does.
TEST_F(FlashCommand, FailureMidProgrammingThenTheRecoveryRun) {
    PutOnBus({MeterAs("TS000001", {{FaultKind::kBlockSilent, 2, 1}})});
    EXPECT_EQ(Run({"update", Package(), "--yes"}), kExitFailed);
    const std::string failed = out.str();
    EXPECT_NE(failed.find(kConnection), std::string::npos) << failed;
    EXPECT_TRUE(
        failed.ends_with("Image 1 [....................]  0/4 blocks    0%\n"
                         "The first file load fail.\nThe update is fail.\nPlease update again.\n"))
        << failed;
    EXPECT_FALSE(OnBus(0).FirmwareWhole());

    OnBus(0).PowerCycle();  // the person switches it off and on: it comes back in update mode
    ASSERT_TRUE(OnBus(0).InUpdateMode());
    EXPECT_EQ(Run({"update", Package(), "--yes", "--json"}), kExitUpdated);
    EXPECT_TRUE(Programmed(OnBus(0)));
    EXPECT_TRUE(asked.empty());
    // The restart path's two questions, answered by --yes, and the update-mode confirmation.
    EXPECT_EQ(
        err.str(),
        "Please restart the meter. yes\n"
        "There is still an \"Update Mode\" message.\n Do you want to update the firmware? yes\n");
    std::vector<JsonObject> objects = JsonOut();
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front().at("question"), "The system version will update to 01.20-05-01.");
    EXPECT_EQ(objects.back().at("outcome"), "updated");
}

TEST_F(FlashCommand, FailuresAfterTheFirstWriteExitWithOne) {
    const struct {
        Fault fault;
        const char* ending;
        const char* outcome;
    } cases[] = {
        {{FaultKind::kNoReturn}, "\nupdate fail.\nPlease restart the procedure.", "switch failed"},
        {{FaultKind::kBlockBitClear, 0, 1},
         "The first file load complete.\nThe second file load fail.\nThe update is fail.\n"
         "Please update again.\n",
         "image 2 failed"},
    };
    for (const auto& c : cases) {
        PutOnBus({MeterAs("TS000001", {c.fault})});
        EXPECT_EQ(Run({"update", Package(), "--yes", "--json"}), kExitFailed) << c.outcome;
        std::vector<JsonObject> objects = JsonOut();
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(objects.back().at("outcome"), c.outcome);
        EXPECT_EQ(objects.back().at("exit_status"), "1");
        const std::string& status = objects.back().at("status");
        EXPECT_TRUE(status.ends_with(c.ending)) << status;
    }
}

TEST_F(FlashCommand, WithSeveralMetersOnlyTheOneGivenIsTouched) {
    PutOnBus({MeterAs("TS000001"), MeterAs("TS000002"), MeterAs("TS000003")});
    EXPECT_EQ(Run({"update", Package(), "--yes", "--meter", "TS000002"}), kExitUpdated);
    EXPECT_TRUE(Programmed(OnBus(1)));
    EXPECT_TRUE(OnBus(0).Traffic().empty());
    EXPECT_TRUE(OnBus(2).Traffic().empty());
}

TEST_F(FlashCommand, ListNamesEveryMeterWithItsIdentityAndMode) {
    MeterSettings updating = MeterAs("TS000002");
    updating.startInUpdateMode = true;
    updating.version = "01.10-04-01";
    PutOnBus({MeterAs("TS000001"), updating});
    EXPECT_EQ(Run({"list"}), kExitUpdated);
    EXPECT_EQ(out.str(),
              "USB0::0x5453::0x4D31::TS000001::INSTR    TDM-3065     TS000001     01.20-05-01  "
              "normal\n"
              "USB0::0x5453::0x4D31::TS000002::INSTR    TDM-3065     TS000002     01.10-04-01  "
              "update\n");
    EXPECT_FALSE(Written(OnBus(0)));
    EXPECT_FALSE(Written(OnBus(1)));

    EXPECT_EQ(Run({"list", "--json"}), kExitUpdated);
    EXPECT_EQ(JsonOut(), (std::vector<JsonObject>{
                             {{"resource", "USB0::0x5453::0x4D31::TS000001::INSTR"},
                              {"model", "TDM-3065"},
                              {"serial", "TS000001"},
                              {"version", "01.20-05-01"},
                              {"mode", "normal"}},
                             {{"resource", "USB0::0x5453::0x4D31::TS000002::INSTR"},
                              {"model", "TDM-3065"},
                              {"serial", "TS000002"},
                              {"version", "01.10-04-01"},
                              {"mode", "update"}},
                         }));

    // No meter: nothing on standard output but the objects of the meters, so none at all.
    PutOnBus({MeterAs("TS000001", {{FaultKind::kNoInstrument}})});
    EXPECT_EQ(Run({"list", "--json"}), kExitNoMeter);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "There is no meter on the bus.\n");

    // A bus that could not be looked at is not an empty one: why is said instead.
    const std::string socket = files.PathOf("nobody-serves.socket");
    for (bool json : {false, true}) {
        ResetUpdaterState();
        visa::UseBackend(std::make_shared<SimSocketBackend>(socket));
        out.str("");
        err.str("");
        EXPECT_EQ(RunFlashTool(json ? std::vector<std::string>{"list", "--json"}
                                    : std::vector<std::string>{"list"},
                               terminal),
                  kExitNoMeter);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "The virtual meter at " + socket +
                                 " does not answer (No such file or directory). Start "
                                 "tessal-virtual-meter first.\n");
    }
}

// A meter may answer with bytes that steer a terminal (clear the screen, move the cursor, hide
// what follows): plain output shows them as escapes, never as they came.
TEST_F(FlashCommand, TheMetersControlBytesReachTheTerminalEscaped) {
    auto rawControls = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char ch) {
            return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7F;
        });
    };
    MeterSettings hostile = MeterAs();
    hostile.manufacturer = "Tessal\x1b[2J\x1b[1;1H";
    hostile.model = "TDM\x1b[8m-3065\x7f\r";
    PutOnBus({hostile});
    const std::string shown =
        "Tessal\\x1B[2J\\x1B[1;1H,TDM\\x1B[8m-3065\\x7F\\r,TS000001,01.20-05-01\n";

    EXPECT_EQ(Run({"list"}), kExitUpdated);
    EXPECT_EQ(out.str(),
              "USB0::0x5453::0x4D31::TS000001::INSTR    TDM\\x1B[8m-3065\\x7F TS000001     "
              "01.20-05-01  normal\n");

    EXPECT_EQ(Run({"update", Package(), "--yes"}), kExitUpdated);
    EXPECT_EQ(rawControls(out.str()), 0) << out.str();
    EXPECT_EQ(rawControls(err.str()), 0) << err.str();
    EXPECT_NE(out.str().find(shown + "vid=0x5453 pid=0x4D31\nstart update...\n"), std::string::npos)
        << out.str();

    // The serial number is the meter's word as well, in the resource name.
    PutOnBus({MeterAs("TS\x1b[2J1"), MeterAs("TS000002")});
    EXPECT_EQ(Run({"update", Package(), "--yes"}), kExitRefused);
    EXPECT_EQ(err.str(),
              "There are several meters on the bus; choose one with --meter SERIAL:\n"
              "  TS\\x1B[2J1  USB0::0x5453::0x4D31::TS\\x1B[2J1::INSTR\n"
              "  TS000002  USB0::0x5453::0x4D31::TS000002::INSTR\n");
}

// The record of each update hears the flow's stages and its outcome, whichever front end runs it.
TEST_F(FlashCommand, EachUpdateLeavesItsRecordWithEveryStageAndTheOutcome) {
    const std::string package = Package();
    EXPECT_EQ(Run({"update", package, "--yes"}), kExitUpdated);
    PutOnBus({MeterAs("TS000001", {{FaultKind::kBlockSilent, 0, 1}})});
    EXPECT_EQ(Run({"update", package, "--yes"}), kExitFailed);

    std::vector<std::string> records = UpdateRecords();
    ASSERT_EQ(records.size(), 2u);
    const char* endings[] = {"meter update finish.\\nPlease restart the meter.\n",
                             "The second file load fail.\\nThe update is fail.\\nPlease update "
                             "again.\\n\n"};
    // Two records made in the same second are told apart by a suffix, which sorts them back
    // to front: the outcomes are matched to whichever record holds them.
    if (!records[1].ends_with(endings[1])) std::swap(records[0], records[1]);
    for (size_t run = 0; run < records.size(); ++run) {
        const std::string& text = records[run];
        size_t at = 0;
        for (const std::string& line :
             {" package: " + package + "\n", std::string(" answer: Yes\n"),
              std::string(" stage: switch the meter into its update mode\n"),
              std::string(" stage: program image 1\n"), std::string(" stage: program image 2\n"),
              std::string(" outcome: ")}) {
            size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
            at = found + line.size();
        }
        EXPECT_TRUE(text.ends_with(endings[run])) << text;
    }
}

}  // namespace
