#pragma once
// The DialogPlatform of the real program: dialogs as Qt widgets built from their templates
// (qt_dialog_widgets.h) and driven from the window's thread, Qt's own open-file dialog and a
// row chooser of ours. Needs a QApplication.
#include "platform/mfc/dialog_host.h"

class QtDialogPlatform final : public DialogPlatform {
  public:
    std::unique_ptr<DialogHost> CreateHost(const DialogTemplate& dialog,
                                           DialogEvents& events) override;
    int ChooseFile(const FileDialogRequest& request, std::string* path) override;
    int ChooseRow(const RowChoiceRequest& request, int* row) override;

  private:
    static int ChooseFileHere(const FileDialogRequest& request, std::string* path);
};
