#pragma once
// A dialog's widgets made from its template: the window's frame, title, font and size, and one
// Qt control per item, placed by converting dialog units with the template's font. What the
// dialog does with them is the host's (qt_dialog_host.h); a button only reports its click.
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "platform/mfc/dialog_template.h"

// Sets up `window` from `dialog` and makes its controls, in template order and owned by the
// window. A button's click calls `onCommand` with the button's id.
std::vector<QWidget*> BuildDialogWidgets(QDialog& window, const DialogTemplate& dialog,
                                         const std::function<void(WPARAM command)>& onCommand);

// Assistive tools find a control by its name: its text, or the role its template names (then
// the text it shows goes into the description).
void NameForTools(QWidget& widget, const DialogItemTemplate& itemTemplate, const QString& text);
