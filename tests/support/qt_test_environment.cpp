/*
 * Gives the whole gtest program one QApplication on the offscreen platform, made and deleted by a
 * global test environment, and lets a test act on a modal or popup window from inside that
 * window's own event loop by polling with single-shot timers.
 */
#include "tests/support/qt_test_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "platform/mfc/qt/fonts.h"

namespace {

class QtEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        // Windows of tests draw into memory, never on a screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc_ and argv_ are members because QApplication keeps references to them for as long as
        // it lives.
        application_ = new QApplication(argc_, argv_);
        InstallFontFallbacks();
    }
    void TearDown() override { delete application_; }

  private:
    int argc_ = 1;
    char name_[16] = "qt_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* application_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Looks at the active modal widget first, then the active popup, and retries every 10 ms until
// triesLeft reaches zero.
void Poll(std::function<bool(QWidget*)> isIt, std::function<void(QWidget*)> action, int triesLeft) {
    QWidget* window = QApplication::activeModalWidget();
    if (!window || !isIt(window)) window = QApplication::activePopupWidget();
    if (window && isIt(window)) {
        action(window);
        return;
    }
    if (triesLeft == 0) {
        ADD_FAILURE() << "no such modal window appeared";
        // Leave no loop running: the test would wait for ever.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        return;
    }
    QTimer::singleShot(10, [isIt, action, triesLeft] { Poll(isIt, action, triesLeft - 1); });
}

}  // namespace

void WhenModalWindow(std::function<bool(QWidget*)> isIt, std::function<void(QWidget*)> action) {
    // A zero-delay timer fires only once an event loop runs, such as the modal window's own; 500
    // tries at 10 ms give it about five seconds to appear.
    QTimer::singleShot(0, [isIt, action] { Poll(isIt, action, 500); });
}
