#pragma once
// Where tessal-flash writes and whom it may ask: the process's standard streams and terminal,
// or a test's stand-ins.
#include <functional>
#include <ostream>
#include <string>

struct FlashTerminal {
    std::ostream& out;           // results, status texts, progress
    std::ostream& err;           // refusals, usage, what the layers below tell the person
    bool outIsTerminal = false;  // progress redrawn in place rather than line by line
    // The width of that terminal now, in columns; empty or 0 when not known.
    std::function<int()> columns;
    // A person can answer questions: `ask` puts `question` to them and returns their yes.
    bool canAsk = false;
    std::function<bool(const std::string& question)> ask;
};
