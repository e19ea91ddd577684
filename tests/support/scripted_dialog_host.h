#pragma once
// A stand-in for the window system in dialog tests: dialogs built on the template record
// every text, enabled state, icon, menu item, box and paint they get, and a script plays
// what the user does once a dialog is shown. The owner-less boxes and sleeps stay with
// ScriptedWindowServices; both can write into one event list, so a test sees the order.
//
// Events: "shown:ID", "ended:ID:RESULT", "text:ID:ITEM:TEXT", "enable:ID:ITEM:0|1",
// "box:TEXT" (a box owned by a dialog), "file-dialog", "chooser", "show:ID:ITEM:0|1",
// "pos:ID:ITEM:POS", "aside:begin:ID" and "aside:end:ID" around work run aside (at once, on the
// caller's thread), "timer:ID:TIMER:MS", "kill-timer:ID:TIMER", where ID is the template id
// and ITEM the control's id, or "title" for the window's own text. Timers tick on
// CurrentClock() time when a script lets time pass (ScriptedDialogHost::Elapse).
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/mfc/dialog_host.h"
#include "tests/support/scripted_services.h"

class ScriptedDialogHost;

struct ScriptedWindow {
    struct MenuEntry {
        UINT flags;
        UINT_PTR id;
        std::string text;
        bool operator==(const MenuEntry&) const = default;
    };
    struct Fill {
        RECT rect;
        COLORREF color;
        bool operator==(const Fill&) const = default;
    };

    const DialogTemplate* dialog = nullptr;
    ScriptedDialogHost* host = nullptr;  // while the dialog is open
    std::string title;
    std::vector<std::string> texts;  // by template index, starting from the template
    std::vector<bool> enabled;       // by template index
    std::vector<bool> visible;       // by template index
    std::vector<int> positions;      // by template index, of progress bars
    bool shown = false;
    bool ended = false;
    int result = 0;
    std::vector<MenuEntry> menu;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::vector<Fill> fills;  // of the last paint
    std::vector<UINT> defaultSystemCommands;
    struct Timer {
        UINT elapseMs;
        uint64_t dueMs;
    };
    std::map<UINT_PTR, Timer> timers;

    // Of the first control with this id.
    const std::string& Text(int id) const {
        return texts.at(static_cast<size_t>(dialog->IndexOf(id)));
    }
    bool Enabled(int id) const { return enabled.at(static_cast<size_t>(dialog->IndexOf(id))); }
};

class ScriptedDialogPlatform final : public DialogPlatform {
  public:
    using Action = std::function<void(ScriptedDialogHost&)>;

    explicit ScriptedDialogPlatform(std::vector<std::string>& eventList) : events(eventList) {}

    std::unique_ptr<DialogHost> CreateHost(const DialogTemplate& dialog,
                                           DialogEvents& handler) override;

    int ChooseFile(const FileDialogRequest& request, std::string* path) override {
        fileRequests.push_back(request);
        events.push_back("file-dialog");
        if (fileAnswers.empty() || !fileAnswers.front()) {
            if (!fileAnswers.empty()) fileAnswers.pop_front();
            return IDCANCEL;
        }
        *path = *fileAnswers.front();
        fileAnswers.pop_front();
        return IDOK;
    }

    // The last dialog made on this template.
    ScriptedWindow& Window(UINT templateId) {
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (it->dialog->id == templateId) return *it;
        throw std::out_of_range("no dialog " + std::to_string(templateId));
    }
    int Count(UINT templateId) const {
        int count = 0;
        for (const ScriptedWindow& window : windows) count += window.dialog->id == templateId;
        return count;
    }

    // What the user does once a dialog on that template is shown, action by action; when the
    // actions run out the user clicks the close box.
    std::map<UINT, std::deque<Action>> userActions;
    // Answers of the file dialogs in turn: a path, or nullopt for Cancel. None left: Cancel.
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<FileDialogRequest> fileRequests;
    int ChooseRow(const RowChoiceRequest& request, int* row) override {
        rowRequests.push_back(request);
        events.push_back("chooser");
        if (duringNextChooser) {
            std::function<void()> during = std::move(duringNextChooser);
            duringNextChooser = nullptr;
            during();
        }
        std::optional<int> answer = 0;
        if (!rowAnswers.empty()) {
            answer = rowAnswers.front();
            rowAnswers.pop_front();
        }
        if (!answer) return IDCANCEL;
        *row = *answer;
        return IDOK;
    }

    // Answers of the row choosers in turn: a row, or nullopt for Cancel. None left: OK on the
    // first row, which the chooser selects from the start.
    std::deque<std::optional<int>> rowAnswers;
    std::vector<RowChoiceRequest> rowRequests;
    // Runs while the next row chooser is open.
    std::function<void()> duringNextChooser;
    // Boxes owned by a dialog, and their answers in turn (none left: the default button).
    std::vector<BoxCall> boxes;
    std::deque<int> boxAnswers;
    // Runs while the next owned box is open, as a nested message loop would let it.
    std::function<void()> duringNextBox;
    // Calls posted to a window (DialogHost::Post). A lagging window keeps them until the work
    // next asks something of a window and so would wait behind them (a text, a state, a box,
    // the end of the work aside); a prompt one makes them at once.
    bool windowLags = false;
    std::deque<std::function<void()>> posted;
    void CatchUp() {
        if (catchingUp_) return;  // a posted call's own calls come after it, not before
        catchingUp_ = true;
        while (!posted.empty()) {
            std::function<void()> call = std::move(posted.front());
            posted.pop_front();
            call();
        }
        catchingUp_ = false;
    }
    // Runs when work run aside moves a progress bar to at least `atPos`: what the user does
    // while the window goes on answering.
    struct DuringAside {
        int atPos;
        Action action;
    };
    std::deque<DuringAside> duringAside;

    std::vector<std::string>& events;
    std::deque<ScriptedWindow> windows;  // in the order they were made

  private:
    bool catchingUp_ = false;
};

class ScriptedDialogHost final : public DialogHost {
  public:
    // The client area a dialog gets: its template at base units of 6 × 12 pixels.
    static constexpr DialogBaseUnits kUnits{6, 12};

    ScriptedDialogHost(ScriptedDialogPlatform& platform, ScriptedWindow& window,
                       DialogEvents& handler)
        : platform_(platform), window_(window), handler_(handler) {
        RECT client = DialogUnitsToPixels(0, 0, window.dialog->cx, window.dialog->cy, kUnits);
        clientWidth = client.right;
        clientHeight = client.bottom;
    }
    ~ScriptedDialogHost() override { window_.host = nullptr; }

    // --- what the user does ---
    void Click(int id) {
        int index = window_.dialog->IndexOf(id);
        if (index < 0 || !window_.enabled[static_cast<size_t>(index)]) {
            platform_.events.push_back("click-refused:" + std::to_string(id));
            return;
        }
        handler_.Message(WM_COMMAND, static_cast<WORD>(id), 0);
    }
    void Escape() { handler_.Message(WM_COMMAND, IDCANCEL, 0); }
    void CloseBox() { handler_.Message(WM_SYSCOMMAND, SC_CLOSE, 0); }
    void ChooseMenu(UINT_PTR id) { handler_.Message(WM_SYSCOMMAND, id, 0); }
    void Paint(int width, int height) {
        clientWidth = width;
        clientHeight = height;
        window_.fills.clear();
        painting_ = true;
        handler_.Message(WM_PAINT, 0, 0);
        painting_ = false;
    }
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return handler_.Message(message, wParam, lParam);
    }
    // Lets `ms` of clock time pass with the dialog open: each timer ticks when it comes due,
    // one tick at a time and never while the dialog's handler still runs (a handler that
    // sleeps moves the clock past ticks, which are left out).
    void Elapse(uint64_t ms) {
        Clock& clock = CurrentClock();
        const uint64_t end = clock.NowMs() + ms;
        while (!window_.ended) {
            auto next = window_.timers.end();
            for (auto it = window_.timers.begin(); it != window_.timers.end(); ++it)
                if (next == window_.timers.end() || it->second.dueMs < next->second.dueMs)
                    next = it;
            if (next == window_.timers.end() || next->second.dueMs > end) break;
            uint64_t now = clock.NowMs();
            if (next->second.dueMs > now)
                clock.SleepMs(static_cast<uint32_t>(next->second.dueMs - now));
            UINT_PTR id = next->first;
            next->second.dueMs = clock.NowMs() + next->second.elapseMs;
            handler_.Message(WM_TIMER, id, 0);
            // Ticks that came due while the handler ran are left out.
            if (auto again = window_.timers.find(id); again != window_.timers.end())
                while (again->second.dueMs <= clock.NowMs())
                    again->second.dueMs += again->second.elapseMs;
        }
        uint64_t now = clock.NowMs();
        if (end > now) clock.SleepMs(static_cast<uint32_t>(end - now));
    }

    // --- DialogHost ---
    int RunModal() override {
        handler_.InitDialog();
        if (!window_.ended) {
            window_.shown = true;
            platform_.events.push_back("shown:" + std::to_string(window_.dialog->id));
            std::deque<ScriptedDialogPlatform::Action>& actions =
                platform_.userActions[window_.dialog->id];
            while (!window_.ended && !actions.empty()) {
                ScriptedDialogPlatform::Action action = std::move(actions.front());
                actions.pop_front();
                action(*this);
            }
            if (!window_.ended) CloseBox();
            if (!window_.ended) EndDialog(-2);  // the dialog refused to close
        }
        return window_.result;
    }
    void EndDialog(int result) override {
        if (window_.ended) return;
        window_.ended = true;
        window_.result = result;
        window_.timers.clear();
        platform_.events.push_back("ended:" + std::to_string(window_.dialog->id) + ":" +
                                   std::to_string(result));
    }
    void SetText(int item, const char* text) override {
        platform_.CatchUp();
        (item == kWindow ? window_.title : window_.texts.at(static_cast<size_t>(item))) = text;
        platform_.events.push_back("text:" + Where(item) + ":" + text);
    }
    CString GetText(int item) const override {
        return CString(item == kWindow ? window_.title.c_str()
                                       : window_.texts.at(static_cast<size_t>(item)).c_str());
    }
    void Enable(int item, bool enabled) override {
        platform_.CatchUp();
        if (item != kWindow) window_.enabled.at(static_cast<size_t>(item)) = enabled;
        platform_.events.push_back("enable:" + Where(item) + ":" + (enabled ? "1" : "0"));
    }
    bool IsEnabled(int item) const override {
        return item == kWindow || window_.enabled.at(static_cast<size_t>(item));
    }
    int MessageBox(const char* text, const char* caption, UINT style) override {
        platform_.CatchUp();
        platform_.boxes.push_back({text, caption ? caption : "(null)", style});
        platform_.events.push_back(std::string("box:") + text);
        if (platform_.duringNextBox) {
            std::function<void()> during = std::move(platform_.duringNextBox);
            platform_.duringNextBox = nullptr;
            during();
        }
        if (!platform_.boxAnswers.empty()) {
            int answer = platform_.boxAnswers.front();
            platform_.boxAnswers.pop_front();
            return answer;
        }
        return AsksYesNo(style) ? IDYES : IDOK;
    }
    void SetIcon(HICON icon, bool big) override {
        (big ? window_.bigIcon : window_.smallIcon) = icon;
    }
    void AppendMenuItem(UINT flags, UINT_PTR id, const char* text) override {
        window_.menu.push_back({flags, id, text});
    }
    RECT ClientRect() const override { return {0, 0, clientWidth, clientHeight}; }
    void FillSolidRect(const RECT& rect, COLORREF color) override {
        if (painting_) window_.fills.push_back({rect, color});
    }
    void DefaultSystemCommand(UINT command) override {
        window_.defaultSystemCommands.push_back(command);
    }
    void SetTimer(UINT_PTR id, UINT elapseMs) override {
        window_.timers[id] = {elapseMs, CurrentClock().NowMs() + elapseMs};
        platform_.events.push_back("timer:" + std::to_string(window_.dialog->id) + ":" +
                                   std::to_string(id) + ":" + std::to_string(elapseMs));
    }
    void KillTimer(UINT_PTR id) override {
        window_.timers.erase(id);
        platform_.events.push_back("kill-timer:" + std::to_string(window_.dialog->id) + ":" +
                                   std::to_string(id));
    }
    void Show(int item, bool visible) override {
        platform_.CatchUp();
        if (item != kWindow) window_.visible.at(static_cast<size_t>(item)) = visible;
        platform_.events.push_back("show:" + Where(item) + ":" + (visible ? "1" : "0"));
    }
    bool IsVisible(int item) const override {
        return item == kWindow || window_.visible.at(static_cast<size_t>(item));
    }
    void SetPos(int item, int pos) override {
        platform_.CatchUp();
        window_.positions.at(static_cast<size_t>(item)) = pos;
        platform_.events.push_back("pos:" + Where(item) + ":" + std::to_string(pos));
        if (aside_ && !platform_.duringAside.empty() &&
            pos >= platform_.duringAside.front().atPos) {
            ScriptedDialogPlatform::Action action = std::move(platform_.duringAside.front().action);
            platform_.duringAside.pop_front();
            action(*this);
        }
    }
    // Made as Post() is; the event shows that the call waited for the window's pace.
    void PostAfter(uint32_t delayMs, std::function<void()> call) override {
        platform_.events.push_back("post-after:" + std::to_string(delayMs));
        Post(std::move(call));
    }
    void Post(std::function<void()> call) override {
        if (platform_.windowLags)
            platform_.posted.push_back(std::move(call));
        else
            call();
    }
    int GetPos(int item) const override { return window_.positions.at(static_cast<size_t>(item)); }
    void RunAside(const std::function<void()>& work) override {
        platform_.events.push_back("aside:begin:" + std::to_string(window_.dialog->id));
        aside_ = true;
        work();
        platform_.CatchUp();
        aside_ = false;
        platform_.events.push_back("aside:end:" + std::to_string(window_.dialog->id));
    }

    LONG clientWidth;
    LONG clientHeight;

  private:
    std::string Where(int item) const {
        std::string which =
            item == kWindow
                ? "title"
                : std::to_string(window_.dialog->items.at(static_cast<size_t>(item)).id);
        return std::to_string(window_.dialog->id) + ":" + which;
    }

    ScriptedDialogPlatform& platform_;
    ScriptedWindow& window_;
    DialogEvents& handler_;
    bool painting_ = false;
    bool aside_ = false;
};

inline std::unique_ptr<DialogHost> ScriptedDialogPlatform::CreateHost(const DialogTemplate& dialog,
                                                                      DialogEvents& handler) {
    ScriptedWindow& window = windows.emplace_back();
    window.dialog = &dialog;
    window.title = dialog.title;
    for (const DialogItemTemplate& item : dialog.items) {
        window.texts.emplace_back(item.text);
        window.enabled.push_back(!(item.style & WS_DISABLED));
        window.visible.push_back((item.style & WS_VISIBLE) != 0);
        window.positions.push_back(0);
    }
    auto host = std::make_unique<ScriptedDialogHost>(*this, window, handler);
    window.host = host.get();
    return host;
}
