// The fault matrix: for every step of a whole update and every way the meter can fail there,
// the tool's first run ends with the outcome the user must see for that step, never with
// success, within a bounded clock time; and a second run (the person power-cycles the meter,
// starts the tool, takes its restart path, updates) leaves the meter fully programmed.
// One table, one test: it prints the whole matrix at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "link/instrument_session.h"
#include "tests/trust/tool_bench.h"

namespace {

enum class Outcome { kNotIdentified, kSwitchFailed, kImage1Failed, kImage2Failed };

const char* Name(Outcome outcome) {
    switch (outcome) {
        case Outcome::kNotIdentified:
            return "not identified";
        case Outcome::kSwitchFailed:
            return "op 0 fail";
        case Outcome::kImage1Failed:
            return "image 1 fail";
        case Outcome::kImage2Failed:
            return "image 2 fail";
    }
    return "?";
}

constexpr const char* kNormalReply = "Tessal,TDM-3065,TS000001,01.20-05-01\n";
constexpr const char* kUpdateReply = "Tessal,TDM-3065 update,TS000001,01.20-05-01\n";
constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";
constexpr const char* kNotIdentified =
    "The meter did not answer its identification.\n"
    "Switch the meter off and on, then start the tool again.";
constexpr const char* kMeterGone =
    "Can not find USBTMC device!\nThe meter with serial number TS000001 did not come back.\n";

struct Cell {
    const char* fault;          // the virtual meter's fault; nullptr: cannot exist
    const char* notApplicable;  // why it cannot exist
    Outcome outcome;
    // What start-up read from the meter: the connection description D begins with it.
    const char* startUpReply = kNormalReply;
    bool meterLost = false;  // the tool also warns that the meter is gone
};

Cell Na(const char* why) {
    return {nullptr, why, Outcome::kSwitchFailed};
}

struct Step {
    const char* name;
    Cell cells[4];
};

const char* const kFaultColumns[4] = {"no answer", "short answer", "status bit clear",
                                      "drops off the bus"};

// The images have five blocks each. The main controller receives image blocks 1, 2, 3, 4 and
// then block 0, the held-back one: arrivals 0..4. The second controller receives them in order.
const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        // A meter that can't identify itself has no version to check a package against: the
        // session says so and sends nothing. A reply cut short carries no update marker, so
        // op 0 never sees the meter in its update mode.
        {"identify (start-up)",
         {{"idn-silent", "", Outcome::kNotIdentified, ""},
          {"idn-short", "", Outcome::kSwitchFailed, "Tessal"},
          Na("the identify reply is text, no status word"),
          {"idn-drop", "", Outcome::kNotIdentified, ""}}},
        {"\"syst:update\"",
         {{"stays-normal", "", Outcome::kSwitchFailed},
          Na("\"syst:update\" is not answered"),
          Na("\"syst:update\" is not answered"),
          {"no-return", "", Outcome::kSwitchFailed, kNormalReply, true}}},
        {"reconnect (reply in update mode)",
         {{"idn-silent in=update", "", Outcome::kSwitchFailed},
          {"idn-short in=update", "", Outcome::kSwitchFailed},
          Na("the identify reply is text, no status word"),
          {"idn-drop in=update", "", Outcome::kSwitchFailed}}},
        {"erase main controller (mode 2)",
         {{"erase-silent mode=2", "", Outcome::kImage1Failed},
          {"erase-short mode=2", "", Outcome::kImage1Failed},
          {"erase-bit-clear mode=2", "", Outcome::kImage1Failed},
          {"erase-drop mode=2", "", Outcome::kImage1Failed}}},
        {"image 1, first block sent",
         {{"block-silent mode=2 block=0", "", Outcome::kImage1Failed},
          {"block-short mode=2 block=0", "", Outcome::kImage1Failed},
          {"block-bit-clear mode=2 block=0", "", Outcome::kImage1Failed},
          {"drop-at-block mode=2 block=0", "", Outcome::kImage1Failed}}},
        {"image 1, middle block",
         {{"block-silent mode=2 block=2", "", Outcome::kImage1Failed},
          {"block-short mode=2 block=2", "", Outcome::kImage1Failed},
          {"block-bit-clear mode=2 block=2", "", Outcome::kImage1Failed},
          {"drop-at-block mode=2 block=2", "", Outcome::kImage1Failed}}},
        {"image 1, last block",
         {{"block-silent mode=2 block=3", "", Outcome::kImage1Failed},
          {"block-short mode=2 block=3", "", Outcome::kImage1Failed},
          {"block-bit-clear mode=2 block=3", "", Outcome::kImage1Failed},
          {"drop-at-block mode=2 block=3", "", Outcome::kImage1Failed}}},
        {"image 1, held-back block",
         {{"block-silent mode=2 block=4", "", Outcome::kImage1Failed},
          {"block-short mode=2 block=4", "", Outcome::kImage1Failed},
          {"block-bit-clear mode=2 block=4", "", Outcome::kImage1Failed},
          {"drop-at-block mode=2 block=4", "", Outcome::kImage1Failed}}},
        {"erase second controller (mode 0)",
         {{"erase-silent mode=0", "", Outcome::kImage2Failed},
          {"erase-short mode=0", "", Outcome::kImage2Failed},
          {"erase-bit-clear mode=0", "", Outcome::kImage2Failed},
          {"erase-drop mode=0", "", Outcome::kImage2Failed}}},
        {"image 2, first block",
         {{"block-silent mode=0 block=0", "", Outcome::kImage2Failed},
          {"block-short mode=0 block=0", "", Outcome::kImage2Failed},
          {"block-bit-clear mode=0 block=0", "", Outcome::kImage2Failed},
          {"drop-at-block mode=0 block=0", "", Outcome::kImage2Failed}}},
        {"image 2, middle block",
         {{"block-silent mode=0 block=2", "", Outcome::kImage2Failed},
          {"block-short mode=0 block=2", "", Outcome::kImage2Failed},
          {"block-bit-clear mode=0 block=2", "", Outcome::kImage2Failed},
          {"drop-at-block mode=0 block=2", "", Outcome::kImage2Failed}}},
        {"image 2, last block",
         {{"block-silent mode=0 block=4", "", Outcome::kImage2Failed},
          {"block-short mode=0 block=4", "", Outcome::kImage2Failed},
          {"block-bit-clear mode=0 block=4", "", Outcome::kImage2Failed},
          {"drop-at-block mode=0 block=4", "", Outcome::kImage2Failed}}},
    };
    return steps;
}

// What the status text and the dialog's own boxes must be at the end of the first run.
struct Expected {
    std::string status;
    std::vector<std::string> dialogBoxes;
};

Expected ExpectedEnd(const Cell& cell) {
    const std::string d = std::string(cell.startUpReply) + "\n" + kResource;
    const std::string again = "The update is fail.\nPlease update again.\n";
    switch (cell.outcome) {
        case Outcome::kNotIdentified:
            return {kReadyText, {kNotIdentified}};
        case Outcome::kSwitchFailed:
            return {d + "\nupdate fail.\nPlease restart the procedure.", {}};
        case Outcome::kImage1Failed:
            return {d + "\n\nThe first file load fail.\n" + again, {}};
        case Outcome::kImage2Failed:
            return {d + "\n\nThe first file load complete.\nThe second file load fail.\n" + again,
                    {}};
    }
    return {};
}

std::vector<std::string> Warnings(const RunResult& run) {
    std::vector<std::string> texts;
    for (const BoxCall& box : run.boxes)
        if (box.style == MB_ICONWARNING) texts.push_back(box.text);
    return texts;
}

std::vector<std::string> Texts(const std::vector<BoxCall>& boxes) {
    std::vector<std::string> texts;
    for (const BoxCall& box : boxes) texts.push_back(box.text);
    return texts;
}

bool Asked(const RunResult& run, const std::string& question) {
    for (const BoxCall& box : run.boxes)
        if (box.text == question) return true;
    return false;
}

// A fault may cost two reads that run into their time-out, one more reconnect than the
// fault-free run and the search for a meter that does not come back; nothing else may make
// the person wait.
constexpr uint64_t kFaultAllowanceMs =
    2 * kIoTimeoutMs + kSwitchWaitMs + kConnectWaitMs + kAfterLockWaitMs + kFollowGraceMs;
// The second run: start-up with its restart path (two connects, the restart wait), then a
// session that may still have to switch the meter and reconnect.
constexpr uint64_t kStartUpWaitMs = 3000;
constexpr uint64_t kRestartWaitMs = 3000;
constexpr uint64_t kRecoveryBudgetMs = kStartUpWaitMs + kRestartWaitMs +
                                       2 * (kConnectWaitMs + kAfterLockWaitMs) + kSwitchWaitMs +
                                       kConnectWaitMs + kAfterLockWaitMs;

std::string Seconds(uint64_t ms) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

class FaultMatrix : public ToolBench {};

TEST_F(FaultMatrix, EveryFaultAtEveryStepFailsVisiblyAndTheMeterRecovers) {
    const std::string& package = StandardPackage();

    // Fault-free, the same package programs both targets: the baseline of the clock budget.
    auto healthy = std::make_shared<VirtualMeter>(MeterSettings{});
    RunResult baseline = RunTool(healthy, RunScript(package));
    ASSERT_EQ(baseline.status,
              std::string(kNormalReply) + "\n" + kResource + "\n\n" + kSuccessTail);
    ASSERT_TRUE(FullyProgrammed(*healthy));

    std::vector<std::vector<std::string>> table;
    std::vector<std::string> notes;
    for (const Step& step : Steps()) {
        std::vector<std::string> row = {step.name};
        for (int column = 0; column < 4; ++column) {
            const Cell& cell = step.cells[column];
            if (!cell.fault) {
                row.push_back("n/a");
                notes.push_back(std::string(step.name) + " x " + kFaultColumns[column] + ": n/a, " +
                                cell.notApplicable);
                continue;
            }
            SCOPED_TRACE(std::string(step.name) + " x " + kFaultColumns[column] + ": " +
                         cell.fault);
            std::string error;
            std::optional<Fault> fault = ParseFault(cell.fault, &error);
            ASSERT_TRUE(fault) << error;
            MeterSettings settings;
            settings.faults = {*fault};
            auto meter = std::make_shared<VirtualMeter>(settings);

            RunResult first = RunTool(meter, RunScript(package));
            const Expected expected = ExpectedEnd(cell);
            EXPECT_TRUE(first.clickedSelect);
            EXPECT_EQ(first.status, expected.status);
            EXPECT_EQ(first.status.find("meter update finish."), std::string::npos);
            EXPECT_EQ(Texts(first.dialogBoxes), expected.dialogBoxes);
            EXPECT_EQ(Warnings(first), cell.meterLost ? std::vector<std::string>{kMeterGone}
                                                      : std::vector<std::string>{});
            if (cell.outcome == Outcome::kNotIdentified) {
                // Start-up's "L0" and "*idn?", nothing after them.
                EXPECT_EQ(first.sent, (std::vector<std::string>{"L0", "*idn?\n"}));
            }
            EXPECT_LE(first.elapsedMs, baseline.elapsedMs + kFaultAllowanceMs);
            EXPECT_FALSE(FullyProgrammed(*meter));  // the failure it reports is real

            // The person switches the meter off and on and starts the tool again.
            meter->PowerCycle();
            const bool leftInUpdateMode = meter->InUpdateMode();
            RunResult second = RunTool(meter, RunScript(package, true));
            const std::string d2 =
                std::string(leftInUpdateMode ? kUpdateReply : kNormalReply) + "\n" + kResource;
            const bool recovered =
                second.status == d2 + "\n\n" + kSuccessTail && FullyProgrammed(*meter);
            EXPECT_TRUE(recovered) << second.status;
            EXPECT_EQ(Asked(second, kRestartQuestion), leftInUpdateMode);
            EXPECT_LE(second.elapsedMs, kRecoveryBudgetMs);

            row.push_back(std::string(Name(cell.outcome)) + " " + Seconds(first.elapsedMs) +
                          (recovered ? (leftInUpdateMode ? " ok/R" : " ok") : " NOT RECOVERED"));
            notes.push_back(std::string(step.name) + " x " + kFaultColumns[column] + ": " +
                            cell.fault + (leftInUpdateMode ? " (left in update mode)" : ""));
        }
        table.push_back(row);
    }

    std::ostringstream out;
    out << "\nFault matrix. Each cell: the first run's outcome and the clock time the person "
           "waited;\n"
           "\"ok\" when a second run (power cycle, start-up, whole update) left both targets\n"
           "programmed and the main controller sealed, \"ok/R\" when it took the restart path\n"
           "because the meter came back in its update mode. Fault-free run: "
        << Seconds(baseline.elapsedMs) << ".\n"
        << "Outcomes: not identified = the session's own box, nothing sent;\n"
        << "  op 0 fail = D + \"\\nupdate fail.\\nPlease restart the procedure.\";\n"
        << "  image 1 fail = D + \"\\n\\nThe first file load fail.\\n...\";\n"
        << "  image 2 fail = D + \"\\n\\nThe first file load complete.\\nThe second file load "
           "fail.\\n...\"\n\n";
    const size_t first = 34, width = 24;
    out << Pad("step", first);
    for (const char* column : kFaultColumns) out << "| " << Pad(column, width);
    out << "\n" << std::string(first, '-');
    for (int i = 0; i < 4; ++i) out << "+" << std::string(width + 1, '-');
    out << "\n";
    for (const std::vector<std::string>& row : table) {
        out << Pad(row[0], first);
        for (size_t i = 1; i < row.size(); ++i) out << "| " << Pad(row[i], width);
        out << "\n";
    }
    out << "\nFaults played by the virtual meter:\n";
    for (const std::string& note : notes) out << "  " << note << "\n";
    std::cout << out.str() << std::flush;
}

// Two meters of the same model on one bus, meter A listed first: start-up takes A and the
// window shows A. Whatever A does after "syst:update" and whatever mode B is in, not one byte
// reaches B; A is programmed when it comes back within the search, else the switch fails.
TEST_F(FaultMatrix, WithTwoMetersOnTheBusOnlyTheChosenOneIsEverTouched) {
    const std::string& package = StandardPackage();
    struct MeterA {
        const char* name;
        bool returns;
        uint32_t switchMs;
    };
    const MeterA kMetersA[] = {{"A never returns", false, 2000},
                               {"A back after 4.5 s", true, 4500}};
    const bool kBInUpdateMode[] = {true, false};

    std::vector<std::vector<std::string>> table;
    for (const MeterA& a : kMetersA) {
        std::vector<std::string> row = {a.name};
        for (bool bInUpdateMode : kBInUpdateMode) {
            SCOPED_TRACE(std::string(a.name) +
                         (bInUpdateMode ? ", B in update mode" : ", B normal"));
            MeterSettings settingsA;
            settingsA.switchMs = a.switchMs;
            if (!a.returns) settingsA.faults = {{FaultKind::kNoReturn}};
            MeterSettings settingsB;
            settingsB.serial = "TS000002";
            settingsB.startInUpdateMode = bInUpdateMode;
            auto bus = MeterBus::FromSettings({settingsA, settingsB});
            const VirtualMeter& meterA = *bus->Meters()[0];
            const VirtualMeter& meterB = *bus->Meters()[1];

            RunResult run = RunTool(bus, RunScript(package));  // the chooser's first row: A
            const std::string d = std::string(kNormalReply) + "\n" + kResource;
            EXPECT_TRUE(run.clickedSelect);
            // B gets the chooser's short identify at start-up and not one byte after it.
            std::vector<std::string> toB;
            for (const VirtualMeter::Received& received : meterB.Traffic())
                toB.push_back(received.bytes);
            const bool untouched = toB == std::vector<std::string>{"L0", "*idn?\n"};
            EXPECT_TRUE(untouched) << ::testing::PrintToString(toB);
            EXPECT_EQ(meterB.Connections(), 1);
            EXPECT_TRUE(meterB.FirmwareWhole());
            EXPECT_EQ(meterB.InUpdateMode(), bInUpdateMode);
            if (a.returns) {
                EXPECT_EQ(run.status, d + "\n\n" + kSuccessTail);
                EXPECT_TRUE(FullyProgrammed(meterA));
                EXPECT_TRUE(Warnings(run).empty());
            } else {
                EXPECT_EQ(run.status, d + "\nupdate fail.\nPlease restart the procedure.");
                EXPECT_FALSE(FullyProgrammed(meterA));
                EXPECT_EQ(Warnings(run), std::vector<std::string>{kMeterGone});
                EXPECT_NE(g_logText.Find("meter TS000001 did not come back\n"), -1)
                    << g_logText.GetString();
            }
            const bool finished = run.status.find("meter update finish.") != std::string::npos;
            row.push_back(std::string(finished ? "A programmed" : "update fail") + " " +
                          Seconds(run.elapsedMs) + (untouched ? ", B untouched" : ", B TOUCHED"));
        }
        table.push_back(row);
    }

    std::ostringstream out;
    out << "\nTwo meters on one bus: meter A (TS000001, listed first, taken at start-up) is sent\n"
           "\"syst:update\"; meter B (TS000002) waits on the same bus.\n\n";
    const size_t first = 22, width = 34;
    out << Pad("", first) << "| " << Pad("B in update mode", width) << "| "
        << Pad("B in normal mode", width) << "\n"
        << std::string(first, '-') << "+" << std::string(width + 1, '-') << "+"
        << std::string(width + 1, '-') << "\n";
    for (const std::vector<std::string>& row : table)
        out << Pad(row[0], first) << "| " << Pad(row[1], width) << "| " << Pad(row[2], width)
            << "\n";
    std::cout << out.str() << std::flush;
}

}  // namespace
