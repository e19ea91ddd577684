#pragma once
// The window system under the MFC-shaped classes. CDialog and CWnd keep the program's logic
// and its handlers; everything the user sees or does goes through a DialogHost, one per
// dialog window. The real program's hosts are Qt widgets; tests put in a scripted host that
// records what the dialog showed and plays what the user does.
//
// Contract of a DialogPlatform:
//  - CreateHost() makes the host of one dialog built on `dialog`; `events` is the dialog
//    object and outlives the host. nullptr when no window can be made (DoModal then
//    answers -1).
//  - ChooseFile() runs an open-file dialog without owner window: IDOK with the full path of
//    the one file chosen (UTF-8, as the file system spells it) in *path, or IDCANCEL.
//  - ChooseRow() runs a small dialog without owner window that shows `request`'s prompt above
//    a table (its columns, one line per row, the first row selected) and the buttons OK and
//    Cancel: IDOK with the index of the selected row in *row, or IDCANCEL (also Escape and
//    the close box). A double click or Enter on a row counts as OK.
//
// Contract of a DialogHost (items are indexes into the template's controls; kWindow is the
// dialog window itself):
//  - RunModal() builds the window and its controls from the template, calls
//    events.InitDialog() while the window is still hidden, then shows it and delivers what
//    the user does until EndDialog() is called; it returns EndDialog's result. An EndDialog()
//    during InitDialog() ends it without ever showing the window.
//  - What the user does reaches the dialog as messages through events.Message():
//      a button click           WM_COMMAND, wParam = the button's id
//      Enter                    WM_COMMAND for the default button
//      Escape                   WM_COMMAND IDCANCEL
//      the close box            WM_SYSCOMMAND SC_CLOSE
//      an item of the menu      WM_SYSCOMMAND, wParam = the item's id
//      painting                 WM_PAINT; FillSolidRect() draws only while it is delivered
//    Messages come one at a time; a host may leave out the user's input while a handler
//    of the same dialog is still running, except during RunAside(): then the requests to
//    close (Escape, the close box, the menu's Close, the window manager's close) still
//    arrive, one at a time, and nothing else the user does.
//  - SetText() replaces the whole text of an item (a line feed starts a new line; the
//    window's text is its title) and the user sees the new text before SetText() returns,
//    even when the caller goes on blocking the thread. GetText() reads it back.
//  - Enable() makes an item take or refuse clicks and keys; IsEnabled() tells which.
//  - Show() shows or hides an item; IsVisible() tells which (the template's WS_VISIBLE at
//    first).
//  - SetPos() moves a progress bar (0..100) and GetPos() reads it; SetText() on a progress
//    bar is the text it shows on itself and gives assistive tools as its description. The
//    move shows with the bar's next text, or once the window's thread is free: a caller that
//    goes on blocking that thread sets the text after the position.
//  - RunAside() runs `work` on a thread of its own and returns when it has ended; meanwhile
//    the window keeps painting and answering the window system. Every call the work makes
//    on this host, and on the window services, is carried out on the window's thread, in
//    the order made, and returns what it would there (a box waits for the user's answer).
//    A scripted host may run the work at once, on the caller's thread.
//  - Post() has `call` made on the window's thread after every call made on this host before
//    it, and returns at once, without waiting for it; on the window's thread itself the call
//    is made at once. Whatever the call refers to must live until it has run.
//  - PostAfter() is Post() for the window's own pace: `call` is made on the window's thread
//    no sooner than `delayMs` from now, and calls posted meanwhile may run before it. It is
//    dropped if the dialog has closed by then. A host that does not draw (a scripted one)
//    may make it as Post() would.
//  - MessageBox() shows a modal box owned by the dialog: `caption` nullptr means the
//    application name; the buttons and icon follow `style` (MB_OK, MB_YESNO, MB_ICONWARNING);
//    returns the button code.
//  - SetIcon() gives the window its big or small icon.
//  - AppendMenuItem() adds to the dialog's own menu, the one the window system's menu of the
//    window stands in for (MF_SEPARATOR, or MF_STRING with an id and a text whose '&' marks
//    the access key). The menu opens with the right mouse button and from the keyboard, and
//    also carries the standard Close item (SC_CLOSE).
//  - ClientRect() is the client area in pixels, from 0,0.
//  - DefaultSystemCommand() carries out a standard system command (SC_MINIMIZE, ...) that
//    the dialog left to the window system; SC_CLOSE never arrives here (CDialog handles it).
//  - SetTimer() makes the dialog receive WM_TIMER, wParam = `id`, every `elapseMs` of
//    CurrentClock() time until KillTimer(id) or the end of the dialog; setting an id again
//    restarts it. A tick that comes due while a handler of the same dialog still runs is left
//    out, like the user's input: the next one comes on time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/mfc/dialog_template.h"
#include "platform/mfc/file_filter.h"
#include "platform/mfc/mfc_types.h"

class DialogEvents {
  public:
    virtual void InitDialog() = 0;
    virtual LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) = 0;

  protected:
    ~DialogEvents() = default;
};

class DialogHost {
  public:
    static constexpr int kWindow = -1;

    virtual ~DialogHost() = default;
    virtual int RunModal() = 0;
    virtual void EndDialog(int result) = 0;
    virtual void SetText(int item, const char* text) = 0;
    virtual CString GetText(int item) const = 0;
    virtual void Enable(int item, bool enabled) = 0;
    virtual bool IsEnabled(int item) const = 0;
    virtual int MessageBox(const char* text, const char* caption, UINT style) = 0;
    virtual void SetIcon(HICON icon, bool big) = 0;
    virtual void AppendMenuItem(UINT flags, UINT_PTR id, const char* text) = 0;
    virtual RECT ClientRect() const = 0;
    virtual void FillSolidRect(const RECT& rect, COLORREF color) = 0;
    virtual void DefaultSystemCommand(UINT command) = 0;
    virtual void SetTimer(UINT_PTR id, UINT elapseMs) = 0;
    virtual void KillTimer(UINT_PTR id) = 0;
    virtual void Show(int item, bool visible) = 0;
    virtual bool IsVisible(int item) const = 0;
    virtual void SetPos(int item, int pos) = 0;
    virtual int GetPos(int item) const = 0;
    virtual void RunAside(const std::function<void()>& work) = 0;
    virtual void Post(std::function<void()> call) = 0;
    virtual void PostAfter(uint32_t delayMs, std::function<void()> call) {
        (void)delayMs;
        Post(std::move(call));
    }
};

struct FileDialogRequest {
    bool open = true;
    std::string defaultExtension;
    std::string fileName;
    DWORD flags = 0;
    std::vector<FileFilter> filters;
};

struct RowChoiceRequest {
    std::string title;
    std::string prompt;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // each with one text per column
    bool operator==(const RowChoiceRequest&) const = default;
};

class DialogPlatform {
  public:
    virtual ~DialogPlatform() = default;
    virtual std::unique_ptr<DialogHost> CreateHost(const DialogTemplate& dialog,
                                                   DialogEvents& events) = 0;
    virtual int ChooseFile(const FileDialogRequest& request, std::string* path) = 0;
    virtual int ChooseRow(const RowChoiceRequest& request, int* row) = 0;
};

// The process's window system; nullptr brings back the one without windows, on which no
// dialog can be created and every file dialog and row choice is cancelled.
void SetDialogPlatform(DialogPlatform* platform);
DialogPlatform& CurrentDialogPlatform();
