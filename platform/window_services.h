#pragma once
// What the program's logic needs from the window system outside any dialog: the owner-less
// message box and Sleep.
//
// Contract of a WindowServices implementation:
//  - MessageBox() shows `text` under `caption` (nullptr: the application name,
//    "Tessal_update") with the buttons and icon of `style`, waits for the user and returns
//    the button code (IDOK, IDYES, IDNO).
//  - Sleep() blocks the calling thread for `ms` milliseconds of CurrentClock() time.
#include "platform/win_types.h"

class WindowServices {
  public:
    virtual ~WindowServices() = default;
    virtual int MessageBox(const char* text, const char* caption, UINT style) = 0;
    virtual void Sleep(DWORD ms) = 0;
};

extern const char* const kApplicationName;  // "Tessal_update"

// A box that nobody will answer, because the process was asked to end while the meter was
// written (SignalHold::EndPending): its text goes to standard error, and it is answered with
// the choice that changes nothing (IDNO for a question, else IDOK) instead of waiting.
bool NobodyToAnswer();
int AnswerUnattended(const char* text, const char* caption, UINT style);

// Without a window: the box goes to standard error and is answered from the terminal
// (y/n for a question), or with its default button when no terminal is attached.
WindowServices& ConsoleWindowServices();

void SetWindowServices(WindowServices* services);  // nullptr brings back the console ones
WindowServices& CurrentWindowServices();

// The owner-less calls the logic makes.
int MessageBox(HWND owner, const char* text, const char* caption, UINT style);
void Sleep(DWORD ms);
