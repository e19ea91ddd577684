/*
 * Routes the logic's owner-less MessageBox and Sleep to whichever WindowServices is installed,
 * falling back to a console implementation kept in a function-local static. MessageBox first
 * checks whether an end of the process is pending; if so, the box is printed and answered without
 * asking anyone. The console implementation prints every box to standard error and, for yes/no
 * styles, reads y or n from standard input.
 */
#include "platform/window_services.h"

#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/signal_hold.h"

const char* const kApplicationName = "Tessal_update";

namespace {

class ConsoleServices final : public WindowServices {
  public:
    int MessageBox(const char* text, const char* caption, UINT style) override {
        std::fprintf(stderr, "[%s] %s\n", caption ? caption : kApplicationName, text ? text : "");
        if (!AsksYesNo(style)) return IDOK;
        if (!isatty(STDIN_FILENO)) return IDYES;  // the default button
        std::fprintf(stderr, "(y/n) ");
        // Any other character, such as the newline after an answer, is skipped, and the end of
        // input counts as no.
        for (int ch; (ch = std::getchar()) != EOF;) {
            if (ch == 'y' || ch == 'Y') return IDYES;
            if (ch == 'n' || ch == 'N') return IDNO;
        }
        return IDNO;
    }
    void Sleep(DWORD ms) override { CurrentClock().SleepMs(ms); }
};

WindowServices* s_services = nullptr;

}  // namespace

bool NobodyToAnswer() {
    return SignalHold::EndPending();
}

int AnswerUnattended(const char* text, const char* caption, UINT style) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : kApplicationName, text ? text : "");
    return AsksYesNo(style) ? IDNO : IDOK;
}

WindowServices& ConsoleWindowServices() {
    static ConsoleServices services;
    return services;
}

void SetWindowServices(WindowServices* services) {
    s_services = services;
}

WindowServices& CurrentWindowServices() {
    return s_services ? *s_services : ConsoleWindowServices();
}

int MessageBox(HWND, const char* text, const char* caption, UINT style) {
    if (NobodyToAnswer()) return AnswerUnattended(text, caption, style);
    return CurrentWindowServices().MessageBox(text, caption, style);
}

void Sleep(DWORD ms) {
    CurrentWindowServices().Sleep(ms);
}
