// The window against the command line on one meter: a whole update with the largest main image
// the updater takes, at 1 ms a block, on the in-process virtual meter, in interleaved rounds
// in this one process. Once through the real window (Qt, on the screen of $DISPLAY: run it
// under xvfb-run), where the person presses "Select" the moment the window is there, picks the
// package and says yes at once; and once through tessal-flash's command (RunFlashTool with
// --yes). For each, from the start of the application to the end of the update:
//   - the wall time against what the flow and the meter slept on the clock (the mandated waits
//     and the meter's own time: the floor nobody can beat),
//   - the CPU time of the process meanwhile, and for the window also while the meter is
//     written (from the press of "Select" to the end of the update), with the figure per
//     block.
// The window's console is this process's standard output, as the window's is (so send it to
// a file); the report goes to standard error. Not part of the test suite's pass or fail.
//
//   window_bench [--rounds N] [--block-ms MS]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/run_figures.h"
#include "cli/flash_command.h"
#include "cli/script_console.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/mfc/qt/qt_dialog_host.h"
#include "platform/mfc/qt/qt_window_services.h"
#include "platform/mfc/resources.h"
#include "platform/visa/backend.h"
#include "platform/window_services.h"
#include "res/resource.h"
#include "res/tessal_resources.h"
#include "sim/sim_backend.h"
#include "state/updater_state.h"
#include "tools/package_builder.h"
#include "ui/updater_app.h"

namespace {

using Steady = std::chrono::steady_clock;

// The system clock, adding up what is slept on it: the floor of the run.
class SleepCountingClock final : public Clock {
  public:
    uint64_t NowMs() override { return SystemClock().NowMs(); }
    void SleepMs(uint32_t ms) override {
        sleptUs += uint64_t{ms} * 1000;
        SystemClock().SleepMs(ms);
    }
    void SleepUs(uint32_t us) override {
        sleptUs += us;
        SystemClock().SleepUs(us);
    }
    void SleepUntilMs(uint64_t deadlineMs) override {
        uint64_t now = NowMs();
        if (deadlineMs > now) sleptUs += (deadlineMs - now) * 1000;
        SystemClock().SleepUntilMs(deadlineMs);
    }
    std::atomic<uint64_t> sleptUs{0};
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

struct Run {
    double wall = 0, floor = 0, cpu = 0;
    double writeWall = 0, writeCpu = 0;  // the window: from "Select" to the end of the update
};

// A person who answers every question with yes the moment it is asked, and sees every other
// box gone at once; sleeps as the window's own services do.
class AtOnce final : public WindowServices {
  public:
    int MessageBox(const char*, const char*, UINT style) override {
        return (style & 0xF) == MB_YESNO ? IDYES : IDOK;
    }
    void Sleep(DWORD ms) override { windows_.Sleep(ms); }

  private:
    QtWindowServices windows_;
};

// The real window's host, with the person's press of "Select" the moment the main dialog is
// shown, and the dialog ended once the update has.
class PressingHost final : public DialogHost, private DialogEvents {
  public:
    PressingHost(QtDialogPlatform& qt, const DialogTemplate& dialog, DialogEvents& events, Run* run)
        : events_(events), run_(run), main_(dialog.id == IDD_TESSAL_UPDATE_DIALOG) {
        inner_ = qt.CreateHost(dialog, *this);
    }

    int RunModal() override { return inner_->RunModal(); }
    void EndDialog(int result) override { inner_->EndDialog(result); }
    void SetText(int item, const char* text) override { inner_->SetText(item, text); }
    CString GetText(int item) const override { return inner_->GetText(item); }
    void Enable(int item, bool enabled) override { inner_->Enable(item, enabled); }
    bool IsEnabled(int item) const override { return inner_->IsEnabled(item); }
    // Only a refusal or a failure comes in a box of the dialog: the run is worth nothing.
    int MessageBox(const char* text, const char*, UINT) override {
        std::fprintf(stderr, "the window said: %s\n", text);
        std::exit(1);
    }
    void SetIcon(HICON icon, bool big) override { inner_->SetIcon(icon, big); }
    void AppendMenuItem(UINT flags, UINT_PTR id, const char* text) override {
        inner_->AppendMenuItem(flags, id, text);
    }
    RECT ClientRect() const override { return inner_->ClientRect(); }
    void FillSolidRect(const RECT& rect, COLORREF color) override {
        inner_->FillSolidRect(rect, color);
    }
    void DefaultSystemCommand(UINT command) override { inner_->DefaultSystemCommand(command); }
    void SetTimer(UINT_PTR id, UINT elapseMs) override { inner_->SetTimer(id, elapseMs); }
    void KillTimer(UINT_PTR id) override { inner_->KillTimer(id); }
    void Show(int item, bool visible) override { inner_->Show(item, visible); }
    bool IsVisible(int item) const override { return inner_->IsVisible(item); }
    void SetPos(int item, int pos) override { inner_->SetPos(item, pos); }
    int GetPos(int item) const override { return inner_->GetPos(item); }
    void RunAside(const std::function<void()>& work) override { inner_->RunAside(work); }
    void Post(std::function<void()> call) override { inner_->Post(std::move(call)); }
    void PostAfter(uint32_t delayMs, std::function<void()> call) override {
        inner_->PostAfter(delayMs, std::move(call));
    }

  private:
    void InitDialog() override {
        events_.InitDialog();
        if (!main_) return;
        // Once the window is shown and its loop runs.
        QTimer::singleShot(0, [this] {
            Steady::time_point start = Steady::now();
            double cpu = CpuSeconds();
            events_.Message(WM_COMMAND, IDOK, 0);
            run_->writeWall = Since(start);
            run_->writeCpu = CpuSeconds() - cpu;
            inner_->EndDialog(IDCANCEL);
        });
    }
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override {
        return events_.Message(message, wParam, lParam);
    }

    DialogEvents& events_;
    Run* run_;
    bool main_;
    std::unique_ptr<DialogHost> inner_;
};

class PressingPlatform final : public DialogPlatform {
  public:
    PressingPlatform(std::string package, Run* run) : package_(std::move(package)), run_(run) {}
    std::unique_ptr<DialogHost> CreateHost(const DialogTemplate& dialog,
                                           DialogEvents& events) override {
        return std::make_unique<PressingHost>(qt_, dialog, events, run_);
    }
    int ChooseFile(const FileDialogRequest&, std::string* path) override {
        *path = package_;
        return IDOK;
    }
    int ChooseRow(const RowChoiceRequest&, int* row) override {
        *row = 0;
        return IDOK;
    }

  private:
    QtDialogPlatform qt_;
    std::string package_;
    Run* run_;
};

// A fresh meter in its normal mode for every run: the meter keeps what it was sent.
void PlugMeter(uint32_t blockMs) {
    MeterSettings settings;
    settings.blockMs = blockMs;
    visa::UseBackend(std::make_shared<SimBackend>(std::make_shared<VirtualMeter>(settings)));
}

Run RunWindow(const std::string& package, uint32_t blockMs, SleepCountingClock& clock) {
    PlugMeter(blockMs);
    Run run;
    PressingPlatform dialogs(package, &run);
    AtOnce person;
    SetDialogPlatform(&dialogs);
    SetWindowServices(&person);
    clock.sleptUs = 0;
    Steady::time_point start = Steady::now();
    double cpu = CpuSeconds();
    {
        CUpdaterApp app;
        app.InitInstance();
    }
    run.wall = Since(start);
    run.cpu = CpuSeconds() - cpu;
    run.floor = static_cast<double>(clock.sleptUs.load()) / 1e6;
    SetWindowServices(nullptr);
    SetDialogPlatform(nullptr);
    return run;
}

Run RunCommandLine(const std::string& package, uint32_t blockMs, SleepCountingClock& clock) {
    PlugMeter(blockMs);
    std::ostringstream out, err, log;
    ScriptConsole console(log, false);
    SetConsoleBackend(&console);
    FlashTerminal terminal{out, err, false, [] { return 0; }, false, nullptr};
    clock.sleptUs = 0;
    Steady::time_point start = Steady::now();
    double cpu = CpuSeconds();
    int code = RunFlashTool({"update", package, "--yes"}, terminal);
    Run run;
    run.wall = Since(start);
    run.cpu = CpuSeconds() - cpu;
    run.floor = static_cast<double>(clock.sleptUs.load()) / 1e6;
    SetConsoleBackend(nullptr);
    if (code != kExitUpdated) {
        std::fprintf(stderr, "tessal-flash failed (%d):\n%s%s\n", code, out.str().c_str(),
                     err.str().c_str());
        std::exit(1);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    uint32_t blockMs = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--block-ms")
            blockMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        else
            return std::fprintf(stderr, "usage: window_bench [--rounds N] [--block-ms MS]\n"), 2;
    }

    // The largest main image the image buffer holds, in whole blocks, and a small second one.
    ImageRecipe main;
    size_t blocks = (kImageBufSize - 70) / 264;
    main.firmware.resize(blocks * 256);
    for (size_t i = 0; i < main.firmware.size(); ++i)
        main.firmware[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    ImageRecipe second;
    second.targetMode = kSecondController;
    second.version = "05";  // the virtual meter's own versions: 01.20-05-01
    second.firmware.assign(16 * 1024, 0x5A);
    const size_t allBlocks = blocks + second.firmware.size() / 256;
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("tessal-window-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string package = (folder / "largest.pak").string();
    {
        Bytes bytes = BuildStandardPackage(main, second);
        std::ofstream(package, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    QApplication application(argc, argv);
    AfxSetResources(&TessalResources());
    SleepCountingClock clock;
    SetClock(&clock);

    std::vector<Run> window, command;
    for (int round = 0; round < rounds; ++round) {
        // Interleaved, starting with the other one every round.
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0)
                window.push_back(RunWindow(package, blockMs, clock));
            else
                command.push_back(RunCommandLine(package, blockMs, clock));
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    SetClock(nullptr);
    std::filesystem::remove_all(folder);

    auto column = [](const std::vector<Run>& runs, double Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs) values.push_back(run.*field);
        return values;
    };
    auto ratio = [](const std::vector<Run>& runs) {
        std::vector<double> values;
        for (const Run& run : runs) values.push_back(run.wall / run.floor);
        return values;
    };
    std::fprintf(stderr,
                 "\nWhole update, %zu blocks (main image %zu), %u ms a block, over %d interleaved "
                 "rounds (min / median):\n",
                 allBlocks, blocks, blockMs, rounds);
    std::fprintf(stderr, "%-14s %20s %20s %22s\n", "", "wall s", "wall / floor",
                 "CPU s (start to end)");
    for (auto [name, runs] : {std::pair{"window", &window}, std::pair{"tessal-flash", &command}})
        std::fprintf(stderr, "%-14s %9.3f / %8.3f %9.4f / %8.4f %10.3f / %9.3f\n", name,
                     Min(column(*runs, &Run::wall)), Median(column(*runs, &Run::wall)),
                     Min(ratio(*runs)), Median(ratio(*runs)), Min(column(*runs, &Run::cpu)),
                     Median(column(*runs, &Run::cpu)));
    std::vector<double> writeCpuPerBlock;
    for (const Run& run : window)
        writeCpuPerBlock.push_back(run.writeCpu * 1e6 / static_cast<double>(allBlocks));
    std::fprintf(stderr,
                 "window, from \"Select\" to the end: wall %.3f / %.3f s, CPU %.3f / %.3f s "
                 "(%.1f / %.1f us a block)\n",
                 Min(column(window, &Run::writeWall)), Median(column(window, &Run::writeWall)),
                 Min(column(window, &Run::writeCpu)), Median(column(window, &Run::writeCpu)),
                 Min(writeCpuPerBlock), Median(writeCpuPerBlock));
    std::fprintf(stderr, "CPU window / tessal-flash (start to end): %.2f / %.2f\n",
                 Min(column(window, &Run::cpu)) / Min(column(command, &Run::cpu)),
                 Median(column(window, &Run::cpu)) / Median(column(command, &Run::cpu)));
    return 0;
}
