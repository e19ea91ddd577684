#pragma once
// The console of the layers below (their progress counters, stage lines and key waits) when a
// script runs the update: nobody is there to press a key, so every key wait returns at once,
// and the lines go to `log` (standard error) only when it is not a terminal, where the
// progress view already shows how far the update is. The in-place block counter ("\r0x...")
// never goes there: a log would get a line per block. What the meter put in a line is escaped
// as in the rest of the plain output.
#include <ostream>

#include "platform/console.h"
#include "platform/escaped_text.h"

class ScriptConsole final : public ConsoleBackend {
  public:
    ScriptConsole(std::ostream& log, bool logIsTerminal) : log_(log), quiet_(logIsTerminal) {}

    void Write(std::string_view text) override {
        if (quiet_ || (!text.empty() && text.front() == '\r')) return;
        // A failed block's line holds the meter's answer as it came.
        log_ << EscapedText(text, LineFeeds::kKept) << std::flush;
    }
    int ReadKey(bool) override { return kNoKey; }

  private:
    std::ostream& log_;
    bool quiet_;
};
