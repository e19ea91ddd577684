#include "cli/flash_command.h"

#include "cli/bench_command.h"
#include "cli/flash_args.h"
#include "cli/json_line.h"
#include "cli/terminal_front_end.h"
#include "core/device_facade.h"
#include "link/identity.h"
#include "package/package_snapshot.h"
#include "platform/clock.h"
#include "platform/escaped_text.h"
#include "platform/signal_hold.h"
#include "platform/visa/backend.h"
#include "platform/window_services.h"
#include "session/meter_startup.h"
#include "session/update_flow.h"
#include "state/updater_state.h"

namespace {

constexpr const char* kSeveralMeters =
    "There are several meters on the bus; choose one with --meter SERIAL:";

// The boxes and questions of the layers below (no meter, meter in use, the restart path):
// boxes go to standard error, questions are answered yes under --yes, asked on the terminal
// when there is one, and answered no otherwise.
class TerminalServices final : public WindowServices {
  public:
    TerminalServices(FlashTerminal& terminal, bool yes) : terminal_(terminal), yes_(yes) {}

    int MessageBox(const char* text, const char* /*caption*/, UINT style) override {
        std::string line = EscapedText(text ? text : "", LineFeeds::kKept);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!AsksYesNo(style)) {
            terminal_.err << line << "\n" << std::flush;
            return IDOK;
        }
        if (yes_) {
            terminal_.err << line << " yes\n" << std::flush;
            return IDYES;
        }
        return terminal_.canAsk && terminal_.ask(line) ? IDYES : IDNO;
    }
    void Sleep(DWORD ms) override { CurrentClock().SleepMs(ms); }

  private:
    FlashTerminal& terminal_;
    bool yes_;
};

// Puts the given services in place for the life of the command.
class ServicesInPlace {
  public:
    explicit ServicesInPlace(WindowServices* services) : previous_(&CurrentWindowServices()) {
        SetWindowServices(services);
    }
    ~ServicesInPlace() { SetWindowServices(previous_); }

  private:
    WindowServices* previous_;
};

int Outcome(FlashTerminal& terminal, const FlashArgs& args, int exitStatus, const char* outcome,
            const CString& status = CString()) {
    if (args.json) {
        JsonLine line;
        line.Text("event", "outcome").Text("outcome", outcome).Number("exit_status", exitStatus);
        if (!status.IsEmpty()) line.Text("status", status.View());
        // The process ends by this signal right after the line, whatever exit_status says.
        if (int held = SignalHold::Pending()) line.Text("held_signal", SignalName(held));
        terminal.out << line.Line() << std::flush;
    }
    return exitStatus;
}

// A refusal of the command itself, before any meter was opened.
int Refuse(FlashTerminal& terminal, const FlashArgs& args, int exitStatus, const char* outcome,
           const std::string& text) {
    if (args.json) terminal.out << JsonLine().Text("event", "refused").Text("text", text).Line();
    // The meters' serial numbers in it are the meters' own words.
    terminal.err << EscapedText(text, LineFeeds::kKept) << "\n" << std::flush;
    return Outcome(terminal, args, exitStatus, outcome);
}

// The list's word for how a meter answered: the mode it answered from, or why it gave none.
const char* ModeName(SurveyAnswer answer) {
    switch (answer) {
        case SurveyAnswer::kNormal:
            return "normal";
        case SurveyAnswer::kUpdateMode:
            return "update";
        case SurveyAnswer::kSilent:
            return "silent";
        case SurveyAnswer::kInUse:
        case SurveyAnswer::kNotOpened:
            break;
    }
    return "unavailable";
}

// With --json, standard output holds one object per meter and nothing else, so that a reader
// of the lines finds the same keys on each, also when there is no meter at all.
int List(FlashTerminal& terminal, const FlashArgs& args) {
    std::vector<CString> names = InstrumentsOnTheBus();
    if (names.empty()) {
        terminal.err << NoMeterListed() << "\n" << std::flush;
        return kExitNoMeter;
    }
    for (const CString& name : names) {
        const SurveyedMeter meter = DescribeInstrument(name);
        const CString mode = ModeName(meter.answer);
        if (args.json) {
            terminal.out << JsonLine()
                                .Text("resource", meter.resource.View())
                                .Text("model", meter.model.View())
                                .Text("serial", meter.serial.View())
                                .Text("version", meter.version.View())
                                .Text("mode", mode.View())
                                .Line();
            continue;
        }
        // One meter, one line: its own line feeds are escaped with the rest.
        auto column = [](const CString& text, size_t width) {
            std::string shown =
                text.IsEmpty() ? "-" : EscapedText(text.View(), LineFeeds::kEscaped);
            if (shown.size() < width) shown.resize(width, ' ');
            return shown;
        };
        terminal.out << column(meter.resource, 40) << ' ' << column(meter.model, 12) << ' '
                     << column(meter.serial, 12) << ' ' << column(meter.version, 12) << ' '
                     << column(mode, 0) << '\n';
    }
    terminal.out << std::flush;
    return kExitUpdated;
}

constexpr int kGoOn = -1;

// Which meter the update is for, before anything is opened: the one given with --meter, or
// the only one there. kGoOn, or the exit status of the refusal.
int ChooseMeter(FlashTerminal& terminal, const FlashArgs& args) {
    std::vector<CString> names = InstrumentsOnTheBus();
    if (!args.meters.empty()) {
        const std::string& serial = args.meters.front();
        for (const CString& name : names) {
            if (SerialOf(name) == serial.c_str()) {
                ChooseInstrument(name);
                return kGoOn;
            }
        }
        return Refuse(terminal, args, kExitNoMeter, "no meter",
                      "There is no meter with serial number " + serial + " on the bus.");
    }
    if (names.size() <= 1) return kGoOn;
    std::string text = kSeveralMeters;
    for (const CString& name : names) {
        text += "\n  ";
        text += SerialOf(name).GetString();
        text += "  ";
        text += name.GetString();
        if (args.json)
            terminal.out << JsonLine()
                                .Text("event", "meter")
                                .Text("resource", name.View())
                                .Text("serial", SerialOf(name).View())
                                .Line();
    }
    return Refuse(terminal, args, kExitRefused, "refused", text);
}

int Update(FlashTerminal& terminal, const FlashArgs& args) {
    if (!args.yes && !terminal.canAsk)
        return Refuse(terminal, args, kExitRefused, "refused", kNobodyToAsk);
    // Nothing is opened for a package that can't even be read: no waits, no meter touched.
    if (std::string why; !PackageReadable(args.package, &why))
        return Refuse(terminal, args, kExitRefused, "refused",
                      "tessal-flash: cannot read the package " + args.package + ": " + why);
    if (int chosen = ChooseMeter(terminal, args); chosen != kGoOn) return chosen;

    switch (IdentifyMeterAtStartUp()) {
        case StartUp::kReady:
            break;
        case StartUp::kNoMeter:
        case StartUp::kLostOnRestart:
            return Outcome(terminal, args, kExitNoMeter, "no meter");
        case StartUp::kDeclined:
            return Outcome(terminal, args, kExitRefused, "declined");
    }

    TerminalFrontEnd frontEnd(args, terminal);
    UpdateOutcome outcome = RunUpdateFlow(frontEnd);
    int exitStatus = kExitUpdated;
    switch (outcome) {
        case UpdateOutcome::kUpdated:
            exitStatus = kExitUpdated;
            break;
        case UpdateOutcome::kSwitchFailed:
        case UpdateOutcome::kImage1Failed:
        case UpdateOutcome::kImage2Failed:
            exitStatus = kExitFailed;
            break;
        case UpdateOutcome::kRefused:
        case UpdateOutcome::kDeclined:
            // A meter that never answered its identification is not one to update.
            exitStatus = g_idnAnswered ? kExitRefused : kExitNoMeter;
            break;
    }
    Outcome(terminal, args, exitStatus, OutcomeName(outcome), frontEnd.Status());
    // A signal held while the meter was written ends the tool now, as that signal: a shell
    // loop around the tool stops as it would have at once (exit status 128 + the signal).
    DeliverHeldSignal();
    return exitStatus;
}

}  // namespace

std::string NoMeterListed() {
    const CString why = WhyNoInstrument();
    return why.IsEmpty() ? kNoMeterListed : why.GetString();
}

int RunFlashTool(const std::vector<std::string>& args, FlashTerminal& terminal) {
    std::string error;
    std::optional<FlashArgs> parsed = ParseFlashArgs(args, &error);
    if (!parsed) {
        terminal.err << "tessal-flash: " << error << "\n" << kFlashUsage << std::flush;
        return kExitRefused;
    }
    if (parsed->command == FlashArgs::Command::kHelp) {
        terminal.out << kFlashUsage << std::flush;
        return kExitUpdated;
    }
    if (!parsed->record.empty()) visa::RecordInto(parsed->record);
    if (!visa::ActiveBackend(&error)) {
        return Refuse(terminal, *parsed, kExitNoMeter, "no meter", error);
    }
    TerminalServices services(terminal, parsed->yes);
    ServicesInPlace inPlace(&services);
    switch (parsed->command) {
        case FlashArgs::Command::kList:
            return List(terminal, *parsed);
        case FlashArgs::Command::kWatch:
            return WatchForMeters(*parsed, terminal);
        case FlashArgs::Command::kUpdate:
        case FlashArgs::Command::kHelp:
            break;
    }
    if (SeveralMeters(*parsed)) return UpdateSeveralMeters(*parsed, terminal);
    return Update(terminal, *parsed);
}
