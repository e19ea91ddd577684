/*
 * Holds the process's dialog platform, falling back to one without windows that makes no hosts and
 * cancels every file and row choice.
 */
#include "platform/mfc/dialog_host.h"

namespace {

class NoWindows final : public DialogPlatform {
  public:
    std::unique_ptr<DialogHost> CreateHost(const DialogTemplate&, DialogEvents&) override {
        return nullptr;
    }
    int ChooseFile(const FileDialogRequest&, std::string*) override { return IDCANCEL; }
    int ChooseRow(const RowChoiceRequest&, int*) override { return IDCANCEL; }
};

// Not owned; the caller of SetDialogPlatform() keeps the platform alive.
DialogPlatform* s_platform = nullptr;

}  // namespace

void SetDialogPlatform(DialogPlatform* platform) {
    s_platform = platform;
}

DialogPlatform& CurrentDialogPlatform() {
    static NoWindows none;
    return s_platform ? *s_platform : none;
}
