// The Qt host of the window classes, on the offscreen platform: controls placed by dialog
// units of the real font, the Ming fallback, enabling, immediate repaints, the keys and the
// close box, the dialog's menu, message boxes, the file dialog, the row chooser, timers and
// work run aside.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>

#include "platform/mfc/dialog.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/qt/qt_dialog_host.h"
#include "platform/mfc/qt/qt_window_services.h"
#include "platform/mfc/resources.h"
#include "platform/signal_hold.h"
#include "tests/support/qt_test_environment.h"
#include "tests/support/temp_dir.h"

namespace {

// The same ids as the scripted tests: kTestDialog names the template, kStatus the status text.
constexpr UINT kTestDialog = 7;
constexpr int kStatus = 20;

// The template at full size. Its Select button is the one converted in the dialog-unit test. The
// trailing "status" on the static becomes that label's accessible name. The placement test walks
// the items in this order.
const DialogTemplate kDialog = {
    kTestDialog,
    true,
    0x0404,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0,
    0,
    320,
    137,
    "VUZ erorad",
    {9, "新細明體", 0, false, 1},
    {
        {IDOK, ControlClass::kButton, "Select",
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 7, 116, 68, 14},
        {IDCANCEL, ControlClass::kButton, "Exit", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 79, 116,
         66, 14},
        {kStatus, ControlClass::kStatic, "關於確定版權所有", WS_CHILD | WS_VISIBLE | SS_LEFT,
         WS_EX_STATICEDGE | WS_EX_CLIENTEDGE, 7, 7, 306, 103, 0, "status"},
    },
};
const ResourceTable kResources = {{&kDialog}, {}, {}, nullptr};

class LoggingDialog : public CDialog {
  public:
    LoggingDialog() : CDialog(kTestDialog) {}
    // Adds a separator and an About item only when the dialog has a system menu. The menu test
    // expects them after the host's own Close entry.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (CMenu* menu = GetSystemMenu(FALSE)) {
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, 0x0010, "關於 Tessal_update(&A)...");
        }
        return TRUE;
    }
    // OnOK and OnCancel log, then keep the framework's ending, so the log shows which way the
    // dialog ended.
    void OnOK() override {
        log.push_back("ok");
        CDialog::OnOK();
    }
    void OnCancel() override {
        log.push_back("cancel");
        CDialog::OnCancel();
    }
    // The About id stops here and never reaches the framework, so choosing it leaves the dialog
    // open. Every other command, the close box included, goes on to the default, which ends in
    // OnCancel.
    void OnSysCommand(UINT id, LPARAM lParam) override {
        log.push_back("syscommand:" + std::to_string(id));
        if (id != 0x0010) CDialog::OnSysCommand(id, lParam);
    }
    std::vector<std::string> log;
};

// Finds a push button by its exact text, converted from UTF-8 so Chinese captions match. It
// answers null when no button has that text.
QPushButton* Button(QWidget* dialog, const char* text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8(text)) return button;
    return nullptr;
}

// The first label child. The template has one static, the status.
QLabel* Label(QWidget* dialog) {
    return dialog->findChild<QLabel*>();
}

// Each test gets a fresh platform and LoggingDialog. platform is declared first, so it is built
// before the dialog and destroyed after it.
class QtHost : public ::testing::Test {
  protected:
    void SetUp() override {
        AfxSetResources(&kResources);
        SetDialogPlatform(&platform);
    }
    void TearDown() override {
        SetDialogPlatform(nullptr);
        AfxSetResources(nullptr);
    }
    QtDialogPlatform platform;
    LoggingDialog dialog;
};

TEST_F(QtHost, ControlsLandWhereTheDialogUnitsOfTheRealFontSay) {
    // The callback acts on the dialog while it is modal and rejects it, so DoModal answers
    // IDCANCEL.
    WhenModal<QDialog>([](QDialog* window) {
        QFont font = window->font();
        // The family the host's font for the template resolves to.
        EXPECT_EQ(QFontInfo(font).family(), "AR PL UMing TW");
        QFontMetrics metrics(font);
        // The base units are measured the way the host measures them, from the 52 letters and the
        // line height, so the expected rectangles follow the font actually in use.
        DialogBaseUnits units = BaseUnitsFromMetrics(
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            metrics.height());
        // A 9 point face at 96 dots per inch: about 6 by 12 pixels.
        EXPECT_GE(units.x, 5);
        EXPECT_LE(units.x, 8);
        EXPECT_GE(units.y, 11);
        EXPECT_LE(units.y, 16);
        RECT size = DialogUnitsToPixels(0, 0, 320, 137, units);
        // The dialog's origin is 0, 0, so its size is the converted rectangle's right and bottom.
        EXPECT_EQ(window->size(), QSize(size.right, size.bottom));
        QWidget* controls[] = {Button(window, "Select"), Button(window, "Exit"), Label(window)};
        // Walks the three template items against the widgets found for them, in the same order.
        for (size_t i = 0; i < 3; ++i) {
            const DialogItemTemplate& item = kDialog.items[i];
            RECT at = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy, units);
            ASSERT_NE(controls[i], nullptr);
            EXPECT_EQ(controls[i]->geometry(),
                      QRect(at.left, at.top, at.right - at.left, at.bottom - at.top))
                << item.text;
        }
        EXPECT_EQ(window->windowTitle(), "VUZ erorad");
        EXPECT_TRUE(Button(window, "Select")->isDefault());
        window->reject();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(QtHost, ChineseTextShowsInTheMingFallbackNeverAsBoxes) {
    WhenModal<QDialog>([](QDialog* window) {
        QLabel* label = Label(window);
        QFontMetrics metrics(label->font());
        // Every character of the status text must have a glyph in the label's font.
        for (QChar ch : QString::fromUtf8("關於確定版權所有"))
            EXPECT_TRUE(metrics.inFont(ch)) << QString(ch).toStdString();
        EXPECT_EQ(label->accessibleName(), "status");
        EXPECT_EQ(Button(window, "Select")->accessibleName(), "Select");
        window->reject();
    });
    dialog.DoModal();
}

TEST_F(QtHost, DisabledButtonTakesNoClickUntilEnabledAgain) {
    WhenModal<QDialog>([this](QDialog* window) {
        QPushButton* select = Button(window, "Select");
        // Disabling through the MFC call disables the Qt button, so the click reaches no handler.
        // After it is enabled again, the second click runs OnOK and ends the dialog.
        dialog.GetDlgItem(IDOK)->EnableWindow(FALSE);
        EXPECT_FALSE(select->isEnabled());
        QTest::mouseClick(select, Qt::LeftButton);
        EXPECT_TRUE(dialog.log.empty());
        dialog.GetDlgItem(IDOK)->EnableWindow(TRUE);
        EXPECT_TRUE(select->isEnabled());
        QTest::mouseClick(select, Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"ok"}));
}

// The session blocks the thread after each status: the text must be painted before
// SetWindowText returns, not when events are next processed.
TEST_F(QtHost, StatusTextIsPaintedBeforeSetWindowTextReturns) {
    // Counts the label's paint events and returns false, so each event still reaches the label.
    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
        int paints = 0;
    } counter;
    WhenModal<QDialog>([&](QDialog* window) {
        // Waits until the window is on screen, so that paints can happen at all.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QLabel* label = Label(window);
        label->installEventFilter(&counter);
        int before = counter.paints;
        // The count must rise within this call, which means the repaint happens before
        // SetWindowText returns.
        dialog.GetDlgItem(kStatus)->SetWindowText("line one\nline two");
        EXPECT_GT(counter.paints, before);
        EXPECT_EQ(label->text(), "line one\nline two");
        // The text is mirrored into the accessible description.
        EXPECT_EQ(label->accessibleDescription(), "line one\nline two");
        label->removeEventFilter(&counter);
        window->reject();
    });
    dialog.DoModal();
}

TEST_F(QtHost, EscapeAndTheCloseBoxCancel) {
    // Escape goes straight to OnCancel, with no system command.
    WhenModal<QDialog>([](QDialog* window) { QTest::keyClick(window, Qt::Key_Escape); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"cancel"}));

    LoggingDialog closed;
    // Closing the window passes through OnSysCommand as the close command, whose default handling
    // then cancels.
    WhenModal<QDialog>([](QDialog* window) { window->close(); });
    EXPECT_EQ(closed.DoModal(), IDCANCEL);
    EXPECT_EQ(closed.log, (std::vector<std::string>{"syscommand:61536", "cancel"}));
}

TEST_F(QtHost, DialogMenuOpensWithTheRightButtonAndShiftF10AndDeliversItsIds) {
    // Checks the entries: the host's Close with its shortcut, then the two appended items. Then it
    // chooses About with Return.
    auto chooseAbout = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? "-" : action->text());
        EXPECT_EQ(texts, (QStringList{"&Close\tAlt+F4", "-",
                                      QString::fromUtf8("關於 Tessal_update(&A)...")}));
        menu->setActiveAction(menu->actions().last());
        QTest::keyClick(menu, Qt::Key_Return);
    };
    WhenModal<QDialog>([&](QDialog* window) {
        // Registered before the context event that opens the menu.
        WhenModal<QMenu>(chooseAbout);
        // A mouse context-menu event at (3, 3) in the dialog's coordinates, with the matching
        // screen position.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3),
                                window->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(window, &click);
        // About left the dialog open. It is made active again so the Shift+F10 below goes to it.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        WhenModal<QMenu>([](QMenu* menu) {
            menu->setActiveAction(menu->actions().first());  // Close
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // Shift+F10 opens the same menu. Choosing Close there sends the close command, which
        // cancels.
        QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // 16 is the About id, swallowed by OnSysCommand; only the close command went on to cancel.
    EXPECT_EQ(dialog.log,
              (std::vector<std::string>{"syscommand:16", "syscommand:61536", "cancel"}));
}

TEST_F(QtHost, MessageBoxesShowTheApplicationNameWithoutCaption) {
    int answer = 0;
    WhenModal<QDialog>([&](QDialog* window) {
        WhenModal<QMessageBox>([window](QMessageBox* box) {
            // Without a caption the box is titled with the application name and owned by the
            // dialog. The default type gives one OK button, no icon and the answer IDOK.
            EXPECT_EQ(box->windowTitle(), "Tessal_update");
            EXPECT_EQ(box->text(),
                      "The system version of meter is more advance then the file you select.");
            EXPECT_EQ(box->parentWidget(), window);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            box->button(QMessageBox::Ok)->click();
        });
        answer = dialog.MessageBox(
            "The system version of meter is more advance then the file you select.");
        window->reject();
    });
    dialog.DoModal();
    EXPECT_EQ(answer, IDOK);
}

TEST(QtWindowServices, OwnerlessBoxesAnswerWithTheButtonPressed) {
    // Boxes from the services have no owner. MB_YESNO makes Yes the default, and Escape answers
    // IDNO.
    QtWindowServices services;
    WhenModal<QMessageBox>([](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "update");
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(services.MessageBox("Please restart the meter.", "update", MB_YESNO), IDYES);

    WhenModal<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(services.MessageBox("Please restart the meter.", "update", MB_YESNO), IDNO);

    WhenModal<QMessageBox>([](QMessageBox* box) {
        // MB_ICONWARNING gives the warning icon and, since no buttons were asked for, a single OK.
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->windowTitle(), "VuzErorad");
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(services.MessageBox("Can not find USBTMC device!\n", "VuzErorad", MB_ICONWARNING),
              IDOK);
}

// Asked to end (the desktop session ending) while a box waits for a person who may be gone: the
// box gives way, its text goes to standard error, and it is answered with the choice that changes
// nothing.
TEST(QtWindowServices, ABoxOpenWhenTheProcessIsAskedToEndGivesWay) {
    QtWindowServices services;
    int answer = 0;
    // Standard error is captured before the signal is held, so everything the box writes goes into
    // it.
    testing::internal::CaptureStderr();
    {
        // While this is in scope the raised SIGTERM is kept, not acted on, and TakeHeldSignal
        // answers it after the scope closes.
        SignalHold hold;
        WhenModal<QMessageBox>([](QMessageBox* box) {
            // Raised while the box waits for its answer.
            std::raise(SIGTERM);
            // One that does not give way is closed here after a while, so that it fails the
            // test instead of hanging it.
            QTimer::singleShot(5000, box, [box] { box->reject(); });
        });
        // The box gives way with IDNO, the choice that changes nothing for MB_YESNO.
        answer = services.MessageBox("Please restart the meter.", "update", MB_YESNO);
    }
    const int held = TakeHeldSignal();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(held, SIGTERM);
    EXPECT_EQ(answer, IDNO);
    // Qt's offscreen platform may say something of its own first.
    EXPECT_TRUE(told.ends_with(HeldSignalText(SIGTERM) + "\n[update] Please restart the meter.\n"))
        << told;
    // No box is left modal after it gave way.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(QtFileDialog, ShowsTheDescriptionsFiltersByThePatternsAndAnswersThePath) {
    // A real file in a temporary folder, so the dialog has something to select.
    TempDir temp;
    const std::filesystem::path folder = temp.Path();
    std::string chosen = (folder / "fw.pak").string();
    {
        std::FILE* file = std::fopen(chosen.c_str(), "wb");
        std::fclose(file);
    }

    FileDialogRequest request;
    request.flags = OFN_HIDEREADONLY;
    request.filters = ParseFilterText(
        "VUZ Erorad Files (*.pak;*.bin)|*.pak;*.bin|Tessal Binary Files(*.bin)|*.bin||");
    QtDialogPlatform platform;
    WhenModal<QFileDialog>([&](QFileDialog* files) {
        // The host asks for Qt's own dialog, whose widgets can be found by name.
        EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
        // Each entry's patterns are added in parentheses of their own, as ToNameFilter does, while
        // the type list shows the descriptions alone.
        EXPECT_EQ(files->nameFilters(), (QStringList{"VUZ Erorad Files (*.pak;*.bin) (*.pak *.bin)",
                                                     "Tessal Binary Files(*.bin) (*.bin)"}));
        QComboBox* types = files->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(types->itemText(0), "VUZ Erorad Files (*.pak;*.bin)");
        EXPECT_EQ(types->itemText(1), "Tessal Binary Files(*.bin)");
        // Selecting the file and accepting makes ChooseFile answer IDOK with the full path.
        files->setDirectory(QString::fromStdString(folder.string()));
        files->selectFile(QString::fromStdString(chosen));
        static_cast<QDialog*>(files)->accept();
    });
    std::string path;
    EXPECT_EQ(platform.ChooseFile(request, &path), IDOK);
    EXPECT_EQ(path, chosen);

    // Rejecting answers IDCANCEL.
    WhenModal<QFileDialog>([](QFileDialog* files) { files->reject(); });
    EXPECT_EQ(platform.ChooseFile(request, &path), IDCANCEL);
}

// The chooser: prompt, column heads, one line per row with the first selected; the keys pick
// a row, Enter takes it; Escape cancels.
TEST(QtRowChooser, ShowsTheRowsAndAnswersTheOnePicked) {
    // Two rows of two columns. The second row has the longer texts, so the width check uses it.
    RowChoiceRequest request{"Choose the meter",
                             "More than one meter is connected. Choose the one to update.",
                             {"Model", "Serial"},
                             {{"TDM-3065", "TS000001"}, {"TDM-3065 update", "TS000002"}}};
    QtDialogPlatform platform;
    WhenModal<QDialog>([](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Choose the meter");
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>()->text(),
                  "More than one meter is connected. Choose the one to update.");
        QTreeWidget* table = dialog->findChild<QTreeWidget*>();
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->headerItem()->text(0), "Model");
        EXPECT_EQ(table->headerItem()->text(1), "Serial");
        ASSERT_EQ(table->topLevelItemCount(), 2);
        EXPECT_EQ(table->topLevelItem(1)->text(0), "TDM-3065 update");
        EXPECT_EQ(table->topLevelItem(1)->text(1), "TS000002");
        // The first row is current from the start, so Return alone would take row 0.
        EXPECT_EQ(table->currentItem(), table->topLevelItem(0));
        EXPECT_NE(Button(dialog, "OK"), nullptr);
        EXPECT_NE(Button(dialog, "Cancel"), nullptr);
        // Every column shows whole.
        for (int column = 0; column < 2; ++column)
            EXPECT_GE(table->columnWidth(column),
                      table->fontMetrics().horizontalAdvance(table->topLevelItem(1)->text(column)));
        // Down moves to row 1 and Return takes it.
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Return);
    });
    int row = -1;
    EXPECT_EQ(platform.ChooseRow(request, &row), IDOK);
    EXPECT_EQ(row, 1);

    // Escape answers IDCANCEL and leaves row as it was, at -1.
    WhenModal<QDialog>([](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    row = -1;
    EXPECT_EQ(platform.ChooseRow(request, &row), IDCANCEL);
    EXPECT_EQ(row, -1);
}

class TickingDialog : public LoggingDialog {
  public:
    // The timer is set after the base's menu setup, so it starts only once the dialog runs.
    BOOL OnInitDialog() override {
        LoggingDialog::OnInitDialog();
        SetTimer(3, 0);  // every turn of the event loop: no real waiting
        return TRUE;
    }
    void OnTimer(UINT_PTR id) override {
        log.push_back("tick:" + std::to_string(id));
        // Only ticks are logged here. The third tick kills the timer and queues the ending for a
        // later turn of the event loop, so the dialog does not end inside the tick.
        if (log.size() == 3) {
            KillTimer(id);  // from inside its own tick
            QTimer::singleShot(0, [this] { EndDialog(IDCANCEL); });
        }
    }
};

TEST_F(QtHost, TimerTicksUntilKilledEvenFromItsOwnTick) {
    TickingDialog ticking;
    // Exactly three ticks, so none comes after KillTimer from inside a tick. EndDialog skips
    // OnCancel, so no "cancel" is logged.
    EXPECT_EQ(ticking.DoModal(), IDCANCEL);
    EXPECT_EQ(ticking.log, (std::vector<std::string>{"tick:3", "tick:3", "tick:3"}));
}

// Work run aside: it runs on a thread of its own while the window's thread goes on with its
// events; what it shows and asks reaches the window's thread in order, a call it posts
// included, a box waits for its answer, and meanwhile only a request to close reaches the
// dialog.
class AsideDialog : public CDialog {
  public:
    AsideDialog() : CDialog(kTestDialog) {}
    // Queues a zero-delay call on the window's thread before the work starts. The work waits up to
    // 20 seconds for it, which succeeds only if the window's thread goes on with events while
    // RunAside waits.
    void OnOK() override {
        // eventRan lives on OnOK's stack. It stays valid because RunAside returns only after the
        // work ends, as "aside ended" coming last in the log shows.
        std::promise<void> eventRan;
        QTimer::singleShot(0, [&eventRan] { eventRan.set_value(); });
        RunAside([&] {
            // Records whether the work runs on a thread other than the application's.
            onOtherThread = QThread::currentThread() != qApp->thread();
            windowRan = eventRan.get_future().wait_for(std::chrono::seconds(20)) ==
                        std::future_status::ready;
            // Posted before the status text and the box, and logged first: the posted call keeps
            // its place in order with what the work shows.
            PostCall([this] {
                log.push_back(QThread::currentThread() == qApp->thread() ? "posted, on the window"
                                                                         : "posted elsewhere");
            });
            GetDlgItem(kStatus)->SetWindowText("from the work");
            log.push_back("asked");
            // The box holds the work until it is answered. 7 is IDNO, the No the test clicks.
            log.push_back("answer:" + std::to_string(MessageBox("Go on?", "update", MB_YESNO)));
            GetDlgItem(kStatus)->SetWindowText("after the answer");
            CString shown;
            // Reading back gives the text set after the answer.
            GetDlgItem(kStatus)->GetWindowText(shown);
            log.push_back(shown.GetString());
            // The user presses "Select" again and closes the window while the work runs.
            QMetaObject::invokeMethod(qApp, [] {
                QWidget* window = QApplication::activeModalWidget();
                Button(window, "Select")->click();
                window->close();
            });
            // The work waits until OnCancel signals that the close arrived.
            closeArrived = cancelled_.get_future().wait_for(std::chrono::seconds(20)) ==
                           std::future_status::ready;
        });
        log.push_back("aside ended");
        EndDialog(IDOK);
    }
    void OnCancel() override {
        // While work runs aside, a cancel only logs and wakes the waiting work. It does not end
        // the dialog; OnOK ends it with IDOK.
        log.push_back(IsRunningAside() ? "cancel while aside" : "cancel");
        if (IsRunningAside()) cancelled_.set_value();
    }
    bool onOtherThread = false;
    bool windowRan = false;
    bool closeArrived = false;
    std::vector<std::string> log;

  private:
    // Set from OnCancel during the work and awaited by the work.
    std::promise<void> cancelled_;
};

TEST_F(QtHost, WorkRunAsideLeavesTheWindowAnsweringAndShowsItsCallsInOrder) {
    AsideDialog aside;
    WhenModal<QDialog>([](QDialog* window) {
        // Registered before Select is clicked, so it is ready for the box the work shows.
        WhenModal<QMessageBox>([](QMessageBox* box) {
            EXPECT_EQ(box->text(), "Go on?");
            box->button(QMessageBox::No)->click();
        });
        Button(window, "Select")->click();
    });
    EXPECT_EQ(aside.DoModal(), IDOK);
    EXPECT_TRUE(aside.onOtherThread);
    EXPECT_TRUE(aside.windowRan);
    EXPECT_TRUE(aside.closeArrived);
    // The expected order: the posted call, the box and its answer, the status read back, the close
    // during the work, then the end of RunAside.
    EXPECT_EQ(aside.log,
              (std::vector<std::string>{"posted, on the window", "asked", "answer:7",
                                        "after the answer", "cancel while aside", "aside ended"}));
}

}  // namespace
