// The main dialog and the About box on the real window system (Qt, offscreen): the gradient
// as the user sees it, and the Chinese texts drawn from the Ming fallback.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "core/update_record.h"
#include "platform/mfc/qt/qt_dialog_host.h"
#include "tests/support/qt_test_environment.h"
#include "tests/ui/dialog_fixture.h"

namespace {

// Runs the application's dialogs on the Qt platform instead of the script, so the checks see real
// widgets and pixels.
class OnQt : public DialogFixture {
  protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // Set after the base SetUp. The qt member is passed by pointer and lives as long as the
        // fixture, so it outlasts RunApp.
        SetDialogPlatform(&qt);
    }
    QtDialogPlatform qt;
};

TEST_F(OnQt, GradientBandsAtAClientHeightOf95Pixels) {
    // The expected grey of each 10-pixel band, band 0 at the top.
    const int greys[] = {255, 242, 229, 215, 202, 189, 175, 162, 149, 135};
    WhenModal<QDialog>([&](QDialog* window) {
        // Fixing the size makes the client height exactly 95, the height the bands are worked out
        // for.
        window->setFixedSize(480, 95);
        QImage image = window->grab().toImage();
        ASSERT_EQ(image.height(), 95);
        // Checks the top and bottom row of each band. Band 9 spans rows 90 to 99, so its row 99
        // lies outside the 95-row image and is skipped.
        for (int band = 0; band < 10; ++band)
            for (int y : {10 * band, 10 * band + 9})
                for (int x : {0, 5, 479}) {
                    if (y >= 95) continue;
                    // The left margin and the right edge are outside every control.
                    EXPECT_EQ(image.pixelColor(x, y), QColor(greys[band], greys[band], greys[band]))
                        << "band " << band << " at " << x << "," << y;
                }
        // Closing the modal dialog lets RunApp return.
        window->reject();
    });
    RunApp();
}

TEST_F(OnQt, AboutBoxShowsItsChineseTextsAsCharacters) {
    WhenModal<QDialog>([](QDialog* main) {
        WhenModal<QMenu>([](QMenu* menu) {
            // The About entry is the menu's last action.
            QAction* about = menu->actions().last();
            EXPECT_EQ(about->text(), QString::fromUtf8("關於 Tessal_update(&A)..."));
            QFontMetrics metrics(menu->font());
            // inFont is false for a character the menu's font cannot draw.
            for (QChar ch : QString::fromUtf8("關於")) EXPECT_TRUE(metrics.inFont(ch));
            // Registered before the About entry is activated, so the handler is waiting when the
            // box opens.
            WhenModal<QDialog>([](QDialog* box) {
                EXPECT_EQ(box->windowTitle(), QString::fromUtf8("關於 Tessal_update"));
                QFontMetrics boxMetrics(box->font());
                for (QChar ch : QString::fromUtf8("關於確定版權所有"))
                    EXPECT_TRUE(boxMetrics.inFont(ch));
                QPushButton* ok = box->findChild<QPushButton*>();
                ASSERT_NE(ok, nullptr);
                EXPECT_EQ(ok->text(), QString::fromUtf8("確定"));
                QStringList labels;
                for (QLabel* label : box->findChildren<QLabel*>())
                    labels << (label->pixmap().isNull() ? label->text() : QStringLiteral("<icon>"));
                QString records =
                    QString::fromStdString("Update records: " + UpdateRecordFolderShown());
                EXPECT_EQ(labels, (QStringList{"<icon>", "Tessal_update Version 1.0",
                                               QString::fromUtf8("版權所有 (C) 2026"), records}));
                // The records line as most users see it fits its place in the box.
                for (QLabel* label : box->findChildren<QLabel*>()) {
                    if (label->text() != records) continue;
                    // Measured with the usual form of the folder rather than this test's folder.
                    EXPECT_LE(
                        QFontMetrics(label->font())
                            .horizontalAdvance("Update records: ~/.local/state/tessal-update"),
                        label->width());
                }
                // "Tessal_update": its underscore lies below the baseline, and must be drawn.
                for (QLabel* label : box->findChildren<QLabel*>()) {
                    if (label->text() != "Tessal_update Version 1.0") continue;
                    QImage image = label->grab().toImage();
                    int dark = 0;
                    // Scans the rows below the ascent, where only descenders such as the
                    // underscore reach. A pixel with lightness under 128 counts as dark.
                    for (int y = QFontMetrics(label->font()).ascent() + 1; y < image.height(); ++y)
                        for (int x = 0; x < image.width(); ++x)
                            dark += image.pixelColor(x, y).lightness() < 128;
                    EXPECT_GT(dark, 0) << "nothing drawn below the baseline";
                }
                ok->click();
            });
            menu->setActiveAction(about);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // A right click at (2,2) opens the menu. sendEvent delivers it synchronously, so the
        // nested handlers finish before reject.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2),
                                main->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(main, &click);
        main->reject();
    });
    RunApp();
    // No About box was recorded by the scripted dialogs.
    EXPECT_EQ(dialogs.Count(IDD_ABOUTBOX), 0);  // the About box ran on Qt, not on the script
}

}  // namespace
