#pragma once
// The command line's front end of the update flow (session/update_flow.h): the package named
// on the command line, the status texts written as they grow, refusals on standard error,
// the confirmation answered by --yes or asked on the terminal, and the progress view while the
// meter is written. With --json every one of these is a JSON object on standard output.
// Plain texts carry the meter's control bytes as escapes (platform/escaped_text.h).
#include "cli/flash_args.h"
#include "cli/progress_view.h"
#include "cli/terminal.h"
#include "session/update_front_end.h"

class TerminalFrontEnd final : public UpdateFrontEnd {
  public:
    TerminalFrontEnd(const FlashArgs& args, FlashTerminal& terminal);

    std::optional<CString> ChoosePackage() override;
    void ShowStatus(const CString& status) override;
    void Refuse(const char* text, const char* caption) override;
    bool Confirm(const CString& question) override;
    void RunMeterWork(const std::function<void()>& work) override;
    void Stage(UpdateStage stage) override;

    // The whole status text as last shown.
    const CString& Status() const { return status_; }

  private:
    const FlashArgs& args_;
    FlashTerminal& terminal_;
    ProgressView progress_;
    CString status_;
};

// What of `status` is new since `shown`: its tail when it grows `shown`, else all of it. NUL
// bytes (from the meter's reply) become blanks. Pure.
std::string NewStatusText(const CString& shown, const CString& status);
