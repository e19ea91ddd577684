#pragma once
// CDC: drawing on a dialog's client area. Only a CPaintDC draws, and only while the window
// system is delivering WM_PAINT (see dialog_host.h); elsewhere its drawing is lost, as it
// would be outside the area to repaint.
#include "platform/mfc/dialog_host.h"
#include "platform/mfc/mfc_types.h"

class CWnd;

class CDC {
  public:
    // Fills with a solid colour; the colour also becomes the background colour.
    void FillSolidRect(const RECT* rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    COLORREF SetBkColor(COLORREF color);  // returns the one before
    COLORREF GetBkColor() const { return background_; }

  protected:
    explicit CDC(DialogHost* host) : host_(host) {}
    ~CDC() = default;

  private:
    DialogHost* host_;
    COLORREF background_ = RGB(255, 255, 255);
};

// Begins painting a window in its constructor and ends it in its destructor.
class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* window);
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
};
