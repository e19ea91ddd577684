#pragma once
// CDialog: a modal dialog built on a dialog template of the resources. DoModal() creates the
// window through the current DialogPlatform, runs OnInitDialog() before the window is first
// shown, and returns the result given to EndDialog() once the user or a handler ends it.
// IDOK reaches OnOK(), IDCANCEL (the Cancel button, Escape, the close box) reaches
// OnCancel(); both end the dialog unless a derived dialog overrides them.
#include "platform/mfc/dialog_host.h"
#include "platform/mfc/wnd.h"

class CDataExchange;

class CDialog : public CWnd, private DialogEvents {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // The dialog's result, or -1 when its window could not be created.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    UINT TemplateId() const { return templateId_; }

  protected:
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* exchange);

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void InitDialog() override;
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT templateId_;
    DialogHost* dialogHost_ = nullptr;
};
