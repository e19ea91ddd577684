/*
 * Builds an owner-less dialog from a RowChoiceRequest: a wrapped plain-text prompt, a flat
 * single-selection table and OK/Cancel. It runs the dialog modally and reports the chosen row's
 * index through `row` with IDOK, or IDCANCEL. Column widths fit their contents, and the dialog is
 * sized from those widths and the row count.
 */
#include "platform/mfc/qt/qt_row_chooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/mfc/qt/qt_message_box.h"
#include "platform/mfc/qt/qt_text.h"

int ShowRowChooser(const RowChoiceRequest& request, int* row) {
    QDialog dialog;
    dialog.setWindowTitle(ToQt(request.title.c_str()));
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&dialog);

    auto* prompt = new QLabel(ToQt(request.prompt.c_str()), &dialog);
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    auto* table = new QTreeWidget(&dialog);
    // The table carries the prompt as its accessible name, so assistive tools can name it.
    table->setAccessibleName(ToQt(request.prompt.c_str()));
    // No root decoration: the rows are flat, without an expand indent.
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    QStringList headers;
    for (const std::string& column : request.columns) headers << ToQt(column.c_str());
    table->setHeaderLabels(headers);
    for (const std::vector<std::string>& cells : request.rows) {
        QStringList texts;
        for (const std::string& cell : cells) texts << ToQt(cell.c_str());
        table->addTopLevelItem(new QTreeWidgetItem(texts));
    }
    for (int column = 0; column < headers.size(); ++column) table->resizeColumnToContents(column);
    // With the first row current, OK without any other choice gives row 0. An empty table has no
    // current item and ends in IDCANCEL below.
    if (table->topLevelItemCount() > 0) table->setCurrentItem(table->topLevelItem(0));
    layout->addWidget(table);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Activating a row (a double-click, or Enter) accepts the dialog just as OK does.
    QObject::connect(table, &QTreeWidget::itemActivated, &dialog, &QDialog::accept);
    layout->addWidget(buttons);

    // Wide enough that every column shows whole, whatever the style's margins.
    int width = 0;
    for (int column = 0; column < headers.size(); ++column) width += table->columnWidth(column);
    // The width is the sum of the columns plus 60, at least 420; the height is 120 plus 28 per row
    // for up to 8 rows. For example, 3 rows give 204 and 20 rows give 344, and the table scrolls
    // for the rest.
    dialog.resize(std::max(width + 60, 420),
                  120 + 28 * std::min<int>(8, table->topLevelItemCount()));
    table->setFocus();

    int accepted = dialog.exec();
    // Repaints before the selection is read, since the dialog has already closed.
    RepaintTopLevelWindows();
    // The selected row: what the keys, the mouse or an assistive tool picked.
    QList<QTreeWidgetItem*> selected = table->selectedItems();
    // Falls back to the current item when nothing is selected.
    QTreeWidgetItem* chosen = selected.isEmpty() ? table->currentItem() : selected.first();
    // Any outcome other than acceptance with a row leaves `*row` as it was.
    if (accepted != QDialog::Accepted || !chosen) return IDCANCEL;
    *row = table->indexOfTopLevelItem(chosen);
    return IDOK;
}
