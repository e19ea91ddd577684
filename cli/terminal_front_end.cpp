/*
 * Connects the update flow to the command line. The package comes from the arguments; statuses,
 * refusals and questions go to the terminal as escaped lines or JSON events; and the meter work
 * runs with the ProgressView as the flash progress listener. ShowStatus and RunMeterWork end a bar
 * drawn in place before text that follows it.
 */
#include "cli/terminal_front_end.h"

#include <algorithm>

#include "cli/json_line.h"
#include "platform/escaped_text.h"

namespace {

ProgressView::Style StyleFor(const FlashArgs& args, const FlashTerminal& terminal) {
    if (args.json) return ProgressView::Style::kJson;
    return terminal.outIsTerminal ? ProgressView::Style::kBar : ProgressView::Style::kLines;
}

// A line of plain output; what the meter or the package put in it can't steer the terminal.
std::string Line(std::string_view text) {
    std::string line = EscapedText(text, LineFeeds::kKept);
    // A line feed is added only when one is missing, so a text that already ends in one is not
    // doubled, and an empty text gives a lone line feed.
    if (line.empty() || line.back() != '\n') line += '\n';
    return line;
}

}  // namespace

std::string NewStatusText(const CString& shown, const CString& status) {
    std::string_view all = status.View();
    std::string_view before = shown.View();
    // Only the part added since the last shown status is new. With "Erasing" shown and the status
    // "Erasing done", the new text is " done". A status that does not begin with the shown one is
    // new in full.
    std::string text(all.substr(0, before.size()) == before ? all.substr(before.size()) : all);
    // Any NUL byte in the status is written as a space.
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

TerminalFrontEnd::TerminalFrontEnd(const FlashArgs& args, FlashTerminal& terminal)
    : args_(args),
      terminal_(terminal),
      progress_(terminal.out, StyleFor(args, terminal), terminal.columns) {}

std::optional<CString> TerminalFrontEnd::ChoosePackage() {
    return CString(args_.package.c_str());
}

void TerminalFrontEnd::ShowStatus(const CString& status) {
    std::string text = NewStatusText(status_, status);
    // The whole status is kept, even when nothing new is printed, so the next call compares
    // against the status as last received.
    status_ = status;
    if (text.empty()) return;
    progress_.EndLine();
    if (args_.json) {
        terminal_.out << JsonLine().Text("event", "status").Text("text", text).Line();
    } else {
        terminal_.out << Line(text);
    }
    terminal_.out.flush();
}

void TerminalFrontEnd::Refuse(const char* text, const char* /*caption*/) {
    if (args_.json) {
        terminal_.out << JsonLine().Text("event", "refused").Text("text", text).Line()
                      << std::flush;
    }
    terminal_.err << Line(text) << std::flush;
}

bool TerminalFrontEnd::Confirm(const CString& question) {
    bool yes = args_.yes ||
               (terminal_.canAsk && terminal_.ask(EscapedText(question.View(), LineFeeds::kKept)));
    if (args_.json) {
        terminal_.out << JsonLine()
                             .Text("event", "confirmation")
                             .Text("question", question.View())
                             .Flag("yes", yes)
                             .Line()
                      << std::flush;
    } else if (args_.yes) {
        // With --yes nobody was asked, so plain output records the question. When a person was
        // asked, the question was put to them through ask.
        terminal_.out << Line(question.View()) << std::flush;
    }
    return yes;
}

void TerminalFrontEnd::RunMeterWork(const std::function<void()>& work) {
    SetFlashProgressListener(&progress_);
    work();
    // Cleared once the work returns, so this view gets no progress after it. EndLine then closes
    // any bar left open.
    SetFlashProgressListener(nullptr);
    progress_.EndLine();
}

void TerminalFrontEnd::Stage(UpdateStage stage) {
    progress_.Stage(stage);
}
