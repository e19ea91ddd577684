#pragma once
// Stand-ins for the person at the desk: a window-services implementation that records every
// box and sleep and answers from a script, and a console that keeps what was printed and
// counts key waits. Sleeping advances the ManualClock, so no test waits for real.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/window_services.h"

struct BoxCall {
    std::string text;
    std::string caption;  // "(null)" when none was given
    UINT style;
    bool operator==(const BoxCall&) const = default;
};

class ScriptedWindowServices final : public WindowServices {
  public:
    explicit ScriptedWindowServices(Clock& clock) : clock_(clock) {}

    int MessageBox(const char* text, const char* caption, UINT style) override {
        boxes.push_back({text ? text : "", caption ? caption : "(null)", style});
        events.push_back("box:" + boxes.back().text);
        if (duringNextBox) {
            std::function<void()> during = std::move(duringNextBox);
            duringNextBox = nullptr;
            during();
        }
        if (!answers.empty()) {
            int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return AsksYesNo(style) ? IDYES : IDOK;
    }
    void Sleep(DWORD ms) override {
        sleeps.push_back(ms);
        events.push_back("sleep:" + std::to_string(ms));
        clock_.SleepMs(ms);
    }

    std::deque<int> answers;  // answers to the next boxes, in order
    // Runs while the next box is open (the person at the desk doing something meanwhile).
    std::function<void()> duringNextBox;
    std::vector<BoxCall> boxes;
    std::vector<DWORD> sleeps;
    std::vector<std::string> events;

  private:
    Clock& clock_;
};

class ScriptedConsole final : public ConsoleBackend {
  public:
    void Write(std::string_view text) override { output += text; }
    int ReadKey(bool echo) override {
        (echo ? echoedKeyWaits : silentKeyWaits)++;
        if (echo) output += "<key>";
        return 'x';
    }

    std::string output;
    int silentKeyWaits = 0;  // _getch
    int echoedKeyWaits = 0;  // _getche
};

// A console that drops what is printed and has no key to give.
class NullConsole final : public ConsoleBackend {
  public:
    void Write(std::string_view) override {}
    int ReadKey(bool) override { return kNoKey; }
};
