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

DialogPlatform* g_platform = nullptr;

}  // namespace

void SetDialogPlatform(DialogPlatform* platform) {
    g_platform = platform;
}

DialogPlatform& CurrentDialogPlatform() {
    static NoWindows none;
    return g_platform ? *g_platform : none;
}
