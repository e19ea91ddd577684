/*
 * Each CWnd forwards to its DialogHost, addressing the host by item_: kWindow for the dialog
 * itself, or a template index for a control. Control CWnds are created on demand, owned by the
 * dialog's CWnd and destroyed by Detach(). WindowProc() dispatches messages to the virtual
 * handlers while remembering the message being handled, so Default() can pass it to
 * DefWindowProc(). DefWindowProc() covers system commands, progress position and icons. Without a
 * host, most calls do nothing and return 0, FALSE or empty values.
 */
#include "platform/mfc/wnd.h"

#include <utility>

#include "platform/mfc/menu.h"
#include "platform/window_services.h"

CWnd::CWnd() = default;
CWnd::~CWnd() = default;

CWnd* CWnd::GetDlgItem(int id) const {
    // Only the dialog's own CWnd has a template, so GetDlgItem on a control CWnd returns nullptr.
    if (!host_ || !template_) return nullptr;
    int index = template_->IndexOf(id);
    if (index < 0) return nullptr;
    // Locked because work run through RunAside() can reach controls from its own thread.
    std::lock_guard<std::mutex> lock(controlsMutex_);
    std::unique_ptr<CWnd>& control = controls_[index];
    // Created once per template index; later calls return the same CWnd until Detach().
    if (!control) {
        control = std::make_unique<CWnd>();
        control->host_ = host_;
        control->item_ = index;
    }
    return control.get();
}

void CWnd::SetWindowText(const char* text) {
    if (host_) host_->SetText(item_, text ? text : "");
}

void CWnd::GetWindowText(CString& text) const {
    text = host_ ? host_->GetText(item_) : CString();
}

BOOL CWnd::EnableWindow(BOOL enable) {
    if (!host_) return FALSE;
    // The old state is read before the change, and TRUE means the window was disabled.
    BOOL wasDisabled = host_->IsEnabled(item_) ? FALSE : TRUE;
    host_->Enable(item_, enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return host_ && host_->IsEnabled(item_) ? TRUE : FALSE;
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
    // Checked before the host, so even a detached window gets the unattended answer; otherwise a
    // window without a host returns 0.
    if (NobodyToAnswer()) return AnswerUnattended(text, caption, type);
    if (!host_) return 0;
    return host_->MessageBox(text ? text : "", caption, type);
}

CMenu* CWnd::GetSystemMenu(BOOL revert) {
    // Only the dialog's CWnd passes this check. The menu is made once and reused until Detach().
    if (!host_ || !template_ || revert) return nullptr;
    if (!(template_->style & WS_SYSMENU)) return nullptr;
    if (!systemMenu_) systemMenu_ = std::make_unique<CMenu>(host_);
    return systemMenu_.get();
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    // Goes through SendMessage, so an override of WindowProc sees WM_SETICON; DefWindowProc stores
    // the icon and returns the previous one.
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    // Returns the icon last stored by WM_SETICON, or nullptr.
    return icons_[bigIcon ? ICON_BIG : ICON_SMALL];
}

void CWnd::GetClientRect(LPRECT rect) const {
    if (rect) *rect = host_ ? host_->ClientRect() : RECT{};
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (!host_) return 0;
    host_->SetTimer(id, elapseMs);
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    if (!host_) return FALSE;
    host_->KillTimer(id);
    return TRUE;
}

BOOL CWnd::ShowWindow(int command) {
    if (!host_) return FALSE;
    BOOL wasVisible = host_->IsVisible(item_) ? TRUE : FALSE;
    host_->Show(item_, command != SW_HIDE);
    return wasVisible;
}

void CWnd::RunAside(const std::function<void()>& work) {
    if (!host_) {
        work();
        return;
    }
    // The flag is raised only while the host runs the work; without a host, work runs with
    // IsRunningAside() still FALSE.
    runningAside_ = true;
    host_->RunAside(work);
    runningAside_ = false;
}

BOOL CWnd::IsRunningAside() const {
    return runningAside_ ? TRUE : FALSE;
}

void CWnd::PostCall(std::function<void()> call) {
    // With a host, the call is queued and this returns without waiting; without a host, it runs
    // before this returns.
    if (host_)
        host_->Post(std::move(call));
    else
        call();
}

void CWnd::PostCallAfter(uint32_t delayMs, std::function<void()> call) {
    // Without a host, the delay is ignored and the call runs at once.
    if (host_)
        host_->PostAfter(delayMs, std::move(call));
    else
        call();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Saves the outer message, so a handler that sends another message still sees its own message
    // in Default() afterwards.
    CurrentMessage outer = current_;
    current_ = {message, wParam, lParam};
    LRESULT result = 0;
    switch (message) {
        case WM_COMMAND:
            // When OnCommand returns FALSE, Default() handles the message and its result becomes
            // the answer.
            if (!OnCommand(wParam, lParam)) result = Default();
            break;
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<UINT>(wParam), lParam);
            break;
        case WM_PAINT:
            OnPaint();
            break;
        case WM_QUERYDRAGICON:
            result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
            break;
        case WM_CLOSE:
            OnClose();
            break;
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(wParam));
            break;
        // Messages without a handler, such as PBM_SETPOS and WM_SETICON, go straight to
        // DefWindowProc.
        default:
            result = Default();
            break;
    }
    current_ = outer;
    return result;
}

LRESULT CWnd::Default() {
    // Called outside WindowProc, current_ holds message 0, which DefWindowProc answers with 0.
    return DefWindowProc(current_.message, current_.wParam, current_.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            // SC_CLOSE is turned into WM_CLOSE through SendMessage so that OnClose runs; other
            // system commands go to the host's default handling.
            if (SystemCommandOf(wParam) == SC_CLOSE)
                SendMessage(WM_CLOSE);
            else if (host_)
                host_->DefaultSystemCommand(SystemCommandOf(wParam));
            return 0;
        case PBM_SETPOS: {
            if (!host_) return 0;
            // Returns the position before the change: for example, setting 50 over 30 returns 30.
            LRESULT previous = host_->GetPos(item_);
            host_->SetPos(item_, static_cast<int>(wParam));
            return previous;
        }
        case PBM_GETPOS:
            return host_ ? host_->GetPos(item_) : 0;
        case WM_SETICON: {
            // Any wParam other than ICON_BIG is treated as the small icon.
            size_t which = wParam == ICON_BIG ? ICON_BIG : ICON_SMALL;
            HICON previous = icons_[which];
            icons_[which] = reinterpret_cast<HICON>(lParam);
            if (host_) host_->SetIcon(icons_[which], which == ICON_BIG);
            return reinterpret_cast<LRESULT>(previous);
        }
        default:
            return 0;
    }
}

// Each base handler below passes the message being handled to DefWindowProc through Default().
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(Default());
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}

void CWnd::AttachDialog(DialogHost* host, const DialogTemplate* dialog) {
    host_ = host;
    // kWindow makes this CWnd address the host's dialog window rather than a control.
    item_ = DialogHost::kWindow;
    template_ = dialog;
}

void CWnd::Detach() {
    host_ = nullptr;
    template_ = nullptr;
    // The control CWnds and the system menu are destroyed here, so pointers from GetDlgItem or
    // GetSystemMenu must not be used after Detach().
    std::lock_guard<std::mutex> lock(controlsMutex_);
    controls_.clear();
    systemMenu_.reset();
}
