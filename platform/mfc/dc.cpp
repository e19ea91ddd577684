/*
 * Remembers the background colour locally and passes fills to the dialog's host when there is one.
 */
#include "platform/mfc/dc.h"

#include "platform/mfc/wnd.h"

void CDC::FillSolidRect(const RECT* rect, COLORREF color) {
    background_ = color;
    if (host_ && rect) host_->FillSolidRect(*rect, color);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    RECT rect{x, y, x + cx, y + cy};
    FillSolidRect(&rect, color);
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF before = background_;
    background_ = color;
    return before;
}

// A null window gives a context without host, whose fills only change the background colour.
CPaintDC::CPaintDC(CWnd* window) : CDC(window ? window->host_ : nullptr) {}
