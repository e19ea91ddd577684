#pragma once
// The person at the desk as the window services see them: every box and sleep goes to the
// scripted services (recorded, answered from their script), and while a yes/no question is
// open the person may do something at the bench first, such as restarting the meter.
#include <functional>
#include <string>
#include <utility>

#include "tests/support/scripted_services.h"

class PersonAtTheDesk final : public WindowServices {
  public:
    explicit PersonAtTheDesk(ScriptedWindowServices& services) : services_(services) {}

    int MessageBox(const char* text, const char* caption, UINT style) override {
        const int answer = services_.MessageBox(text, caption, style);
        const std::string question = text ? text : "";
        const bool yesNo = AsksYesNo(style);
        if (yesNo && whileAsked) whileAsked(question);
        if (restartMeter && (restartOn.empty() ? yesNo : question == restartOn)) {
            std::function<void()> restart = restartMeter;
            if (restartOnce) restartMeter = nullptr;
            restart();
        }
        return answer;
    }
    void Sleep(DWORD ms) override { services_.Sleep(ms); }

    // Runs while each yes/no question is open, with its text.
    std::function<void(const std::string& question)> whileAsked;
    // What "restarting the meter" is on this bench: a power cycle, another meter on the bus.
    std::function<void()> restartMeter;
    // The question that has the person restart; empty: any yes/no question.
    std::string restartOn;
    // Restart only on the first such question.
    bool restartOnce = false;

  private:
    ScriptedWindowServices& services_;
};
