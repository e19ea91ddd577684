#pragma once
// CWnd: a window of a dialog, the dialog itself or one of its controls, as the program's
// handlers see it. What it shows goes through the dialog's host (dialog_host.h); a CWnd that
// belongs to no open dialog does nothing and answers with defaults.
//
// Messages reach a window through WindowProc(), which hands them to the virtual handlers
// below (this layer's message map); a handler that leaves a message to the framework calls
// Default(), which gives the message being handled to DefWindowProc().
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/cstring.h"
#include "platform/mfc/dialog_host.h"
#include "platform/mfc/mfc_types.h"

class CMenu;

class CWnd {
  public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The dialog's first control with this id, in template order, or nullptr.
    CWnd* GetDlgItem(int id) const;
    void SetWindowText(const char* text);
    void GetWindowText(CString& text) const;
    // Returns nonzero when the window was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    // A box owned by this window's dialog; no caption shows the application name.
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);
    // The dialog's menu for appending items, or nullptr when its template has no system
    // menu. With `revert` the menu is left as it is and nullptr returned.
    CMenu* GetSystemMenu(BOOL revert);
    // WM_SETICON; returns the icon it replaces.
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    void GetClientRect(LPRECT rect) const;
    // WM_TIMER with `id` every `elapseMs` until KillTimer(); returns `id`, or 0 without a window.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(UINT_PTR id);
    // SW_SHOW or SW_HIDE; nonzero when the window was visible before.
    BOOL ShowWindow(int command);
    // Runs `work` off the window's thread while the dialog goes on painting and answering
    // the window system, and returns once it has ended. Only requests to close reach the
    // dialog meanwhile (IsRunningAside() tells its handlers why). What the work shows through
    // the dialog, its controls or an owner-less box reaches the user from the window's own
    // thread, in order, as if the work ran there. Without a window the work runs at once.
    void RunAside(const std::function<void()>& work);
    BOOL IsRunningAside() const;
    // Has `call` made on the window's thread after what was asked of the window before it, and
    // returns without waiting for it: for what the work aside shows but need not wait for.
    // Without a window the call is made at once.
    void PostCall(std::function<void()> call);
    // PostCall() no sooner than `delayMs` from now, for drawing at the window's own pace: calls
    // posted meanwhile may run first, and it is dropped if the window has closed by then.
    void PostCallAfter(uint32_t delayMs, std::function<void()> call);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    HWND GetSafeHwnd() const { return host_; }

  protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default();

    // Handlers; each base version leaves the message to Default().
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);  // FALSE: not handled
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    virtual void OnPaint();
    virtual HCURSOR OnQueryDragIcon();
    virtual void OnClose();
    virtual void OnTimer(UINT_PTR id);

    // A dialog attaches itself to its host for the time its window exists.
    void AttachDialog(DialogHost* host, const DialogTemplate* dialog);
    void Detach();

  private:
    friend class CPaintDC;
    struct CurrentMessage {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    };

    DialogHost* host_ = nullptr;
    int item_ = DialogHost::kWindow;
    const DialogTemplate* template_ = nullptr;
    // By template index. The work of RunAside() reaches controls from its own thread.
    mutable std::mutex controlsMutex_;
    mutable std::map<int, std::unique_ptr<CWnd>> controls_;
    std::atomic<bool> runningAside_{false};
    std::unique_ptr<CMenu> systemMenu_;
    HICON icons_[2] = {nullptr, nullptr};  // [ICON_SMALL], [ICON_BIG]
    CurrentMessage current_;
};
