/*
 * Turns a dialog template into Qt widgets. BuildDialogWidgets sets the window's flags, title, font
 * and fixed size, then makes a push button, progress bar or label for each item and places it in
 * pixels converted from dialog units with the font's base units. The widgets come back in template
 * order. Buttons report clicks through onCommand with their control id as the command, and
 * NameForTools names each control for assistive tools.
 */
#include "platform/mfc/qt/qt_dialog_widgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "platform/mfc/qt/qt_resources.h"
#include "platform/mfc/qt/qt_text.h"
#include "platform/mfc/resources.h"

namespace {

QWidget* MakeButton(QDialog& window, const DialogItemTemplate& itemTemplate,
                    const std::function<void(WPARAM)>& onCommand) {
    auto* button = new QPushButton(ToQt(itemTemplate.text), &window);
    // Only WS_TABSTOP buttons are reached by Tab; the rest still take focus on a click.
    button->setFocusPolicy(itemTemplate.style & WS_TABSTOP ? Qt::StrongFocus : Qt::ClickFocus);
    if ((itemTemplate.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) button->setDefault(true);
    // Only the id's low word becomes the command, so IDC_STATIC (-1) reports as 0xFFFF.
    WPARAM command = static_cast<WORD>(itemTemplate.id);
    QObject::connect(button, &QPushButton::clicked, [onCommand, command] { onCommand(command); });
    return button;
}

QWidget* MakeProgress(QDialog& window, const DialogItemTemplate& itemTemplate) {
    auto* bar = new QProgressBar(&window);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setAlignment(Qt::AlignCenter);
    bar->setFormat(ToQt(itemTemplate.text));
    // A bar is a line high; its text (stage, blocks, share, time left) is set a little
    // smaller than the dialog's so that it fits the bar's width.
    QFont font = window.font();
    // Example: a 9-point dialog font gives 7.65 points for the bar.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    bar->setFont(font);
    return bar;
}

QWidget* MakeStatic(QDialog& window, const DialogItemTemplate& itemTemplate) {
    auto* label = new QLabel(&window);
    label->setAutoFillBackground(true);  // statics paint their own background, not the dialog's
    label->setTextFormat(Qt::PlainText);
    // An icon static shows only its icon at 32 pixels and skips text, alignment and frame.
    if ((itemTemplate.style & SS_TYPEMASK) == SS_ICON) {
        label->setPixmap(PixmapFor(AfxFindIcon(itemTemplate.iconId), 32));
        return label;
    }
    label->setText(ToQt(itemTemplate.text));
    label->setWordWrap(true);
    // Only the type bits choose the alignment; SS_LEFT and any other type fall to the left.
    switch (itemTemplate.style & SS_TYPEMASK) {
        case SS_CENTER:
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            break;
        case SS_RIGHT:
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
            break;
        default:
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            break;
    }
    // Either edge style gets the same sunken frame.
    if (itemTemplate.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
        label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        label->setMargin(1);
    }
    return label;
}

}  // namespace

std::vector<QWidget*> BuildDialogWidgets(QDialog& window, const DialogTemplate& dialog,
                                         const std::function<void(WPARAM command)>& onCommand) {
    // CustomizeWindowHint drops the default title-bar buttons, so only those the style asks for
    // appear.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (dialog.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (dialog.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialog.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (dialog.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    window.setWindowFlags(flags);
    window.setWindowTitle(ToQt(dialog.title));
    QFont font = FontFor(dialog.font);
    window.setFont(font);
    DialogBaseUnits units = BaseUnitsOf(font);
    int lineHeight = LineHeightOf(font);
    // Only the size is converted, at origin 0,0, so right and bottom are width and height: 200 by
    // 100 units with base units 6 and 13 give 300 by 163 pixels.
    RECT size = DialogUnitsToPixels(0, 0, dialog.cx, dialog.cy, units);
    window.setFixedSize(size.right, size.bottom);

    std::vector<QWidget*> items;
    for (const DialogItemTemplate& itemTemplate : dialog.items) {
        // Any class that is neither button nor progress bar becomes a label.
        QWidget* widget = itemTemplate.windowClass == ControlClass::kButton
                              ? MakeButton(window, itemTemplate, onCommand)
                          : itemTemplate.windowClass == ControlClass::kProgress
                              ? MakeProgress(window, itemTemplate)
                              : MakeStatic(window, itemTemplate);
        RECT at = DialogUnitsToPixels(itemTemplate.x, itemTemplate.y, itemTemplate.cx,
                                      itemTemplate.cy, units);
        int height = at.bottom - at.top;
        // An icon control takes the size of its icon; a text never loses its lowest pixels.
        if (itemTemplate.windowClass == ControlClass::kStatic &&
            (itemTemplate.style & SS_TYPEMASK) == SS_ICON)
            widget->setGeometry(at.left, at.top, 32, 32);
        else if (itemTemplate.windowClass == ControlClass::kStatic)
            widget->setGeometry(at.left, at.top, at.right - at.left, std::max(height, lineHeight));
        else
            widget->setGeometry(at.left, at.top, at.right - at.left, height);
        widget->setEnabled(!(itemTemplate.style & WS_DISABLED));
        // Hidden and disabled items still get their slot, so vector indices match template
        // indices.
        widget->setVisible(itemTemplate.style & WS_VISIBLE);
        items.push_back(widget);
        // Named with the template text here; the host calls this again with each new text.
        NameForTools(*widget, itemTemplate, ToQt(itemTemplate.text));
    }
    return items;
}

// With an accessibleName, that name stays fixed and the current text becomes the description;
// otherwise the name is the text passed through WithoutAccessKeys.
void NameForTools(QWidget& widget, const DialogItemTemplate& itemTemplate, const QString& text) {
    if (itemTemplate.accessibleName) {
        widget.setAccessibleName(ToQt(itemTemplate.accessibleName));
        widget.setAccessibleDescription(text);
    } else {
        widget.setAccessibleName(WithoutAccessKeys(text));
    }
}
