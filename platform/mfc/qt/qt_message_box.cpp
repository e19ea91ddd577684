/*
 * Shows one message box for a window-layer style. ButtonsOf picks the buttons and their answer
 * codes, IconOf picks the icon, and ShowMessageBox runs a QMessageBox modally and maps the pressed
 * button back to its code. While the box is open, a timer keeps checking NobodyToAnswer(); once it
 * holds, the box is rejected and AnswerUnattended() supplies the answer instead.
 * RepaintTopLevelWindows() repaints the windows left underneath once a modal window has closed.
 */
#include "platform/mfc/qt/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "platform/mfc/qt/qt_text.h"
#include "platform/window_services.h"

namespace {

// How often an open box looks whether it should give way.
constexpr int kUnattendedCheckMs = 200;

// Pairs a Qt standard button with the code ShowMessageBox returns when that button is pressed.
struct ButtonChoice {
    QMessageBox::StandardButton button;
    int code;
};

// The button sets a style asks for, in the order they appear.
const std::vector<ButtonChoice>& ButtonsOf(UINT style) {
    static const std::vector<ButtonChoice> ok = {{QMessageBox::Ok, IDOK}};
    static const std::vector<ButtonChoice> okCancel = {{QMessageBox::Ok, IDOK},
                                                       {QMessageBox::Cancel, IDCANCEL}};
    static const std::vector<ButtonChoice> yesNoCancel = {
        {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    static const std::vector<ButtonChoice> yesNo = {{QMessageBox::Yes, IDYES},
                                                    {QMessageBox::No, IDNO}};
    // Only the type bits count, and any type not listed here, MB_OK included, gets a lone OK; for
    // example MB_YESNO | MB_ICONWARNING gives Yes then No.
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return okCancel;
        case MB_YESNOCANCEL:
            return yesNoCancel;
        case MB_YESNO:
            return yesNo;
        default:
            return ok;
    }
}

// Only the icon bits count; an icon value not listed gives a box without an icon.
QMessageBox::Icon IconOf(UINT style) {
    switch (style & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int ShowMessageBox(QWidget* owner, const char* text, const char* caption, UINT style) {
    QMessageBox box(owner);
    box.setWindowTitle(ToQt(caption ? caption : kApplicationName));
    box.setTextFormat(Qt::PlainText);
    box.setText(ToQt(text));
    box.setIcon(IconOf(style));
    const std::vector<ButtonChoice>& choices = ButtonsOf(style);
    QMessageBox::StandardButtons buttons;
    for (const ButtonChoice& choice : choices) buttons |= choice.button;
    box.setStandardButtons(buttons);
    // The index is clamped to the last button, so an index of 2 on OK and Cancel picks Cancel;
    // every set has at least one button, so size() - 1 cannot wrap.
    size_t defaultIndex = std::min<size_t>(DefaultButtonIndex(style), choices.size() - 1);
    box.setDefaultButton(choices[defaultIndex].button);
    // A lone button is the escape button. In the loop below, a later Cancel overrides an earlier
    // No, so Yes/No/Cancel escapes to Cancel.
    if (choices.size() == 1) box.setEscapeButton(choices.front().button);
    for (const ButtonChoice& choice : choices)
        if (choice.code == IDCANCEL || choice.code == IDNO) box.setEscapeButton(choice.button);
    // A box already open when the process is asked to end gives way too.
    QTimer unattended;
    bool gaveWay = false;
    // Runs inside exec()'s event loop; reject() ends that loop.
    QObject::connect(&unattended, &QTimer::timeout, &box, [&] {
        if (!NobodyToAnswer()) return;
        gaveWay = true;
        box.reject();
    });
    unattended.start(kUnattendedCheckMs);
    box.exec();
    unattended.stop();
    // The unattended answer replaces the clicked button, and no repaint follows.
    if (gaveWay) return AnswerUnattended(text, caption, style);
    QAbstractButton* clicked = box.clickedButton();
    // If the clicked button matches none of the choices, the answer is the last one: Cancel, No or
    // the lone OK.
    int code = choices.back().code;
    for (const ButtonChoice& choice : choices)
        if (clicked == box.button(choice.button)) code = choice.code;
    RepaintTopLevelWindows();
    return code;
}

// repaint() paints at once rather than queueing an update, so the windows are redrawn even if the
// caller goes on blocking the thread.
void RepaintTopLevelWindows() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->repaint();
}
