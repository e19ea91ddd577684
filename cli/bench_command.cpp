#include "cli/bench_command.h"

#include <csignal>
#include <map>
#include <optional>
#include <set>

#include "cli/bench_view.h"
#include "cli/flash_command.h"
#include "cli/json_line.h"
#include "core/device_facade.h"
#include "link/identity.h"
#include "link/instrument_survey.h"
#include "package/package_snapshot.h"
#include "platform/child_processes.h"
#include "platform/clock.h"
#include "platform/escaped_text.h"
#include "platform/signal_hold.h"
#include "platform/visa/backend.h"
#include "session/meter_startup.h"
#include "session/package_versions.h"

namespace {

constexpr const char* kNotShared =
    "The virtual meters of sim and sim:FILE live inside each copy of the tool, so several "
    "meters can't be updated at once there; serve them with tessal-virtual-meter and "
    "TESSAL_VISA=sim-socket:PATH.";
// How often watch looks at the bus for meters plugged in.
constexpr int kWatchLookMs = 1000;

BenchView::Style StyleFor(const FlashArgs& args, const FlashTerminal& terminal) {
    if (args.json) return BenchView::Style::kJson;
    return terminal.outIsTerminal ? BenchView::Style::kBar : BenchView::Style::kLines;
}

int64_t Now() {
    return static_cast<int64_t>(CurrentClock().NowMs());
}

// A refusal of the whole run, before any copy started.
int Refuse(FlashTerminal& terminal, const FlashArgs& args, int exitStatus,
           const std::string& text) {
    if (args.json)
        terminal.out << JsonLine().Text("event", "refused").Text("text", text).Line()
                     << JsonLine()
                            .Text("event", "summary")
                            .Number("meters", 0)
                            .Number("updated", 0)
                            .Number("up_to_date", 0)
                            .Number("exit_status", exitStatus)
                            .Objects("results", {})
                            .Line()
                     << std::flush;
    terminal.err << EscapedText(text, LineFeeds::kKept) << "\n" << std::flush;
    return exitStatus;
}

// What the run checks before it looks at a meter: someone to confirm, a package that reads,
// meters that other copies can reach. The package's versions, or the exit status.
std::optional<PackageVersions> Prepare(FlashTerminal& terminal, const FlashArgs& args,
                                       int* refused) {
    if (!args.yes && !terminal.canAsk) {
        *refused = Refuse(terminal, args, kExitRefused, kNobodyToAsk);
        return std::nullopt;
    }
    std::string why;
    if (!PackageReadable(args.package, &why)) {
        *refused = Refuse(terminal, args, kExitRefused,
                          "tessal-flash: cannot read the package " + args.package + ": " + why);
        return std::nullopt;
    }
    std::optional<PackageVersions> versions = ReadPackageVersions(args.package);
    if (!versions) {
        *refused = Refuse(terminal, args, kExitRefused,
                          "tessal-flash: the package " + args.package +
                              " holds no firmware the meters can take (its first two images "
                              "can't be read).");
        return std::nullopt;
    }
    InstrumentBackend* backend = visa::ActiveBackend();
    if (backend && !backend->SharedBetweenPrograms()) {
        *refused = Refuse(terminal, args, kExitRefused, kNotShared);
        return std::nullopt;
    }
    return versions;
}

// One yes for the whole run, before any copy writes anything.
bool ConfirmOnce(FlashTerminal& terminal, const FlashArgs& args, const std::string& question) {
    const bool yes = args.yes || (terminal.canAsk && terminal.ask(question));
    if (args.json) {
        terminal.out << JsonLine()
                            .Text("event", "confirmation")
                            .Text("question", question)
                            .Flag("yes", yes)
                            .Line()
                     << std::flush;
    } else if (args.yes) {
        terminal.out << EscapedText(question, LineFeeds::kKept) << "\n" << std::flush;
    }
    return yes;
}

// The copies of the run, each tied to its meter's row in the view.
class Copies {
  public:
    Copies(const FlashArgs& args, BenchView& view) : args_(args), view_(view) {}

    // Starts the single update of the meter of row `row`.
    void Start(size_t row) {
        BenchMeter& meter = view_.Meter(row);
        meter.startedMs = Now();
        std::string error;
        std::vector<std::string> command = {"update",     args_.package, "--meter",
                                            meter.serial, "--yes",       "--json"};
        // Each copy records its own meter beside the run's own look at the bus: one file
        // written by several programs at once would be no recording at all.
        const std::string record = visa::RecordingFile();
        if (!record.empty())
            command.insert(command.end(), {"--record", record + "." + meter.serial});
        const int child = children_.Start(command, &error);
        if (child < 0) {
            view_.EndedUntouched(row, "not started", kExitRefused, error);
            return;
        }
        rows_[child] = row;
    }

    int Running() const { return children_.Running(); }

    // Waits up to `timeoutMs` (-1: until something comes) for news of the copies and shows it;
    // the row of a copy that ended, if one did.
    std::optional<size_t> Wait(int timeoutMs) {
        PassOnSignal();
        std::optional<ChildNews> news = children_.Next(timeoutMs);
        PassOnSignal();
        if (!news) return std::nullopt;
        const size_t row = rows_[news->child];
        switch (news->kind) {
            case ChildNews::Kind::kOutput:
                view_.Output(row, news->line);
                break;
            case ChildNews::Kind::kError:
                view_.Error(row, news->line);
                break;
            case ChildNews::Kind::kEnded:
                view_.Ended(row, news->exitCode, news->endedBySignal, Now());
                return row;
        }
        return std::nullopt;
    }

  private:
    // A signal for the run is for every copy: one that writes its meter holds it and finishes,
    // one that does not ends at once. Ctrl-C on the terminal reached them already; a signal
    // sent to this process alone (a script's kill, a session ending) reaches them here.
    void PassOnSignal() {
        const int signal = SignalHold::Pending();
        if (signal == 0 || signal == passedOn_) return;
        passedOn_ = signal;
        children_.Signal(signal);
    }

    const FlashArgs& args_;
    BenchView& view_;
    ChildProcesses children_;
    std::map<int, size_t> rows_;
    int passedOn_ = 0;
};

// Why the survey has no version of a meter; its own update will tell more.
const char* Unanswered(SurveyAnswer answer) {
    switch (answer) {
        case SurveyAnswer::kInUse:
            return "in use by another program";
        case SurveyAnswer::kSilent:
            return "did not answer its identification";
        case SurveyAnswer::kNotOpened:
        case SurveyAnswer::kNormal:
        case SurveyAnswer::kUpdateMode:
            break;
    }
    return "could not be opened";
}

std::string Version(const SurveyedMeter& meter) {
    return EscapedText(meter.version.View(), LineFeeds::kEscaped);
}

// A meter's row as the survey found it: its version now and after the update, for a meter that
// answered its identification.
BenchMeter RowOf(const SurveyedMeter& meter, const PackageVersions& versions) {
    BenchMeter row;
    row.serial = meter.serial.GetString();
    row.startedMs = Now();
    const bool updateMode = meter.answer == SurveyAnswer::kUpdateMode;
    if (updateMode || meter.answer == SurveyAnswer::kNormal) {
        row.oldVersion = updateMode ? "update mode" : meter.version.GetString();
        row.newVersion = VersionAfterUpdate(versions, meter.version, updateMode).GetString();
    }
    return row;
}

// Whether the meter runs the package's firmware already: then it is left as it is.
bool AlreadyOn(const SurveyedMeter& meter, const BenchMeter& row) {
    return meter.answer == SurveyAnswer::kNormal && row.newVersion == row.oldVersion;
}

}  // namespace

int UpdateSeveralMeters(const FlashArgs& args, FlashTerminal& terminal) {
    int refused = 0;
    std::optional<PackageVersions> versions = Prepare(terminal, args, &refused);
    if (!versions) return refused;

    std::vector<CString> names = InstrumentsOnTheBus();
    if (args.all && names.empty()) return Refuse(terminal, args, kExitNoMeter, NoMeterListed());

    BenchView view(terminal.out, terminal.err, StyleFor(args, terminal), terminal.columns,
                   args.package);
    // The meters chosen, each looked at once (opened, identified, let go) for its version.
    std::vector<std::pair<SurveyedMeter, bool>> chosen;  // the meter, found on the bus
    if (args.all) {
        for (const CString& name : names) chosen.emplace_back(DescribeInstrument(name), true);
    } else {
        for (const std::string& serial : args.meters) {
            std::optional<CString> found;
            for (const CString& name : names)
                if (SerialOf(name) == serial.c_str()) found = name;
            SurveyedMeter meter;
            meter.serial = serial.c_str();
            if (found) meter = DescribeInstrument(*found);
            chosen.emplace_back(meter, found.has_value());
        }
    }

    std::string question = "Update " + std::to_string(chosen.size()) +
                           (chosen.size() == 1 ? " meter" : " meters") + " from " + args.package +
                           "?";
    std::vector<size_t> toStart;
    for (const auto& [meter, found] : chosen) {
        const BenchMeter row = RowOf(meter, *versions);
        question += "\n  " + EscapedText(row.serial, LineFeeds::kEscaped) + "  ";
        const size_t index = view.Add(row);
        if (!found) {
            question += "not on the bus";
            view.EndedUntouched(
                index, "no meter", kExitNoMeter,
                "There is no meter with serial number " + row.serial + " on the bus.");
        } else if (AlreadyOn(meter, row)) {
            question += Version(meter) + ", already on it";
            view.EndedUntouched(index, "up to date", kExitUpdated, "");
        } else {
            question += !row.newVersion.empty()
                            ? EscapedText(row.oldVersion, LineFeeds::kEscaped) + " -> " +
                                  EscapedText(row.newVersion, LineFeeds::kEscaped)
                            : std::string(Unanswered(meter.answer));
            toStart.push_back(index);
        }
    }

    // Ctrl-C at the question ends the tool there, with nothing written.
    if (!toStart.empty() && !ConfirmOnce(terminal, args, question)) {
        for (size_t index : toStart) view.EndedUntouched(index, "declined", kExitRefused, "");
        toStart.clear();
    }
    {
        // From the first copy on, an end signal waits for the copies.
        SignalHold hold;
        view.Begin();
        Copies copies(args, view);
        for (size_t index : toStart) {
            if (SignalHold::EndPending())
                view.EndedUntouched(index, "not started", kExitRefused,
                                    "the run was ended before its update began");
            else
                copies.Start(index);
        }
        while (copies.Running() > 0) copies.Wait(-1);
        view.Summary();
    }
    const int status = WorstExitStatus(view.Meters());
    DeliverHeldSignal();
    return status;
}

static std::string WatchHeldText(int signal) {
    return SignalName(signal) + " held: the watch " + (signal == SIGTSTP ? "stops" : "ends") +
           " once the updates under way have ended.";
}

int WatchForMeters(const FlashArgs& args, FlashTerminal& terminal) {
    int refused = 0;
    std::optional<PackageVersions> versions = Prepare(terminal, args, &refused);
    if (!versions) return refused;
    const std::string target = (versions->image1 + "-" + versions->image2).GetString();
    if (!ConfirmOnce(terminal, args,
                     "Update each meter plugged in from now on to " + target + " from " +
                         args.package + ", unless it is on it already?"))
        return Refuse(terminal, args, kExitRefused, "Nothing was updated.");

    BenchView view(terminal.out, terminal.err, StyleFor(args, terminal), terminal.columns,
                   args.package);
    // Each serial number's last word: being updated, done with (updated, or already on the
    // package), or to be looked at again once it has left the bus (failed, in use).
    enum class Seen { kSettling, kUpdating, kDone, kAgainWhenBack };
    struct Known {
        Seen seen;
        int64_t sinceMs;
    };
    std::map<std::string, Known> known;
    std::map<size_t, std::string> serialOfRow;
    int updated = 0, current = 0, attention = 0;
    auto tally = [&] {
        view.Say("Updated " + std::to_string(updated) + ", up to date " + std::to_string(current) +
                 ", need attention " + std::to_string(attention) +
                 "; waiting for meters (Ctrl-C ends the watch).");
    };
    auto ended = [&](size_t row) {
        const BenchMeter& meter = view.Meter(row);
        Known& entry = known[serialOfRow[row]];
        if (meter.exitStatus == kExitUpdated) {
            ++updated;
            entry.seen = Seen::kDone;
        } else {
            ++attention;
            // A failed meter is updated again once it was unplugged and plugged in again.
            entry.seen = meter.exitStatus == kExitRefused ? Seen::kDone : Seen::kAgainWhenBack;
        }
        view.Retire(row);
        tally();
    };

    {
        // The watch holds the signals all along, also while no meter is written: Ctrl-C ends
        // it with its table, once the copies under way have ended.
        SayWhenSignalHeld(WatchHeldText);
        SignalHold hold;
        view.Begin();
        Copies copies(args, view);
        tally();
        int64_t nextLook = 0;
        while (!SignalHold::EndPending()) {
            const int64_t now = Now();
            if (now >= nextLook) {
                nextLook = now + kWatchLookMs;
                std::set<std::string> present;
                for (const CString& name : InstrumentsOnTheBus()) {
                    const std::string serial = SerialOf(name).GetString();
                    present.insert(serial);
                    auto entry = known.find(serial);
                    if (entry == known.end()) {
                        known[serial] = {Seen::kSettling, now};
                        continue;
                    }
                    // A meter just plugged in gets the moment it needs on the bus first.
                    if (entry->second.seen != Seen::kSettling ||
                        now - entry->second.sinceMs < static_cast<int64_t>(kMeterSettleMs))
                        continue;
                    const SurveyedMeter meter = DescribeInstrument(name);
                    BenchMeter row = RowOf(meter, *versions);
                    row.serial = serial;
                    const size_t index = view.Add(row);
                    if (AlreadyOn(meter, row)) {
                        entry->second.seen = Seen::kDone;
                        ++current;
                        view.EndedUntouched(index, "up to date", kExitUpdated,
                                            "already on " + Version(meter) + ": left as it is");
                        view.Retire(index);
                        tally();
                        continue;
                    }
                    entry->second.seen = Seen::kUpdating;
                    serialOfRow[index] = serial;
                    copies.Start(index);
                    if (view.Meter(index).ended) ended(index);
                }
                // Gone from the bus: a meter still settling or to be tried again is new when
                // it comes back. One being updated leaves the bus on its switch and stays ours.
                for (auto it = known.begin(); it != known.end();) {
                    const bool forget =
                        !present.count(it->first) && (it->second.seen == Seen::kSettling ||
                                                      it->second.seen == Seen::kAgainWhenBack);
                    it = forget ? known.erase(it) : std::next(it);
                }
            }
            const int wait = static_cast<int>(std::max<int64_t>(nextLook - Now(), 1));
            if (copies.Running() == 0) {
                CurrentClock().SleepMs(static_cast<uint32_t>(wait));
                continue;
            }
            if (std::optional<size_t> row = copies.Wait(wait)) ended(*row);
        }
        // Ctrl-C: no new meter; the updates under way end as they would.
        while (copies.Running() > 0)
            if (std::optional<size_t> row = copies.Wait(-1)) ended(*row);
        view.Summary();
    }
    const int status = WorstExitStatus(view.Meters());
    DeliverHeldSignal();
    return status;
}
