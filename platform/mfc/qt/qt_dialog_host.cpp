#include "platform/mfc/qt/qt_dialog_host.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/mfc/qt/qt_dialog_widgets.h"
#include "platform/mfc/qt/qt_message_box.h"
#include "platform/mfc/qt/qt_resources.h"
#include "platform/mfc/qt/qt_row_chooser.h"
#include "platform/mfc/qt/qt_text.h"
#include "platform/mfc/qt/window_thread.h"

namespace {

class QtDialogHost;

// The dialog window: hands painting, Escape, the close box and the context menu to its host.
class HostWindow final : public QDialog {
  public:
    explicit HostWindow(QtDialogHost& host) : host_(host) {}

  protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QtDialogHost& host_;
};

struct MenuItem {
    UINT flags;
    UINT_PTR id;
    QString text;
};

class QtDialogHost final : public DialogHost {
  public:
    QtDialogHost(const DialogTemplate& dialog, DialogEvents& events)
        : template_(dialog), events_(events) {}

    int RunModal() override {
        Build();
        events_.InitDialog();
        if (ended_) return result_;
        window_->exec();
        return ended_ ? result_ : IDCANCEL;
    }

    void EndDialog(int result) override {
        OnWindowThread([&] {
            if (ended_) return;
            ended_ = true;
            result_ = result;
            for (auto& [id, timer] : timers_) timer->stop();
            if (window_) window_->done(result);
        });
    }

    void SetText(int item, const char* text) override {
        OnWindowThread([&] {
            QWidget* widget = Widget(item);
            if (!widget) return;
            QString qtext = ToQt(text);
            if (item == kWindow) {
                widget->setWindowTitle(qtext);
                return;
            }
            if (auto* label = qobject_cast<QLabel*>(widget))
                label->setText(qtext);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                button->setText(qtext);
            else if (auto* bar = qobject_cast<QProgressBar*>(widget))
                bar->setFormat(qtext);
            NameForTools(*widget, template_.items[static_cast<size_t>(item)], qtext);
            // The caller may block the thread for minutes after this; paint the text now.
            widget->repaint();
        });
    }

    CString GetText(int item) const override {
        return OnWindowThread([&] {
            QWidget* widget = Widget(item);
            if (!widget) return CString();
            if (item == kWindow) return FromQt(widget->windowTitle());
            if (auto* label = qobject_cast<QLabel*>(widget)) return FromQt(label->text());
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                return FromQt(button->text());
            if (auto* bar = qobject_cast<QProgressBar*>(widget)) return FromQt(bar->format());
            return CString();
        });
    }

    void Enable(int item, bool enabled) override {
        OnWindowThread([&] {
            if (QWidget* widget = Widget(item)) {
                widget->setEnabled(enabled);
                widget->repaint();
            }
        });
    }

    bool IsEnabled(int item) const override {
        return OnWindowThread([&] {
            QWidget* widget = Widget(item);
            return widget && widget->isEnabled();
        });
    }

    void Show(int item, bool visible) override {
        OnWindowThread([&] {
            if (QWidget* widget = Widget(item)) {
                widget->setVisible(visible);
                if (item != kWindow) window_->repaint();
            }
        });
    }

    bool IsVisible(int item) const override {
        return OnWindowThread([&] {
            QWidget* widget = Widget(item);
            return widget && !widget->isHidden();
        });
    }

    void SetPos(int item, int pos) override {
        OnWindowThread([&] {
            // Left for the bar's next text, which is painted at once, or for the loop's next
            // turn: QProgressBar would paint itself at once on every change of its value, and
            // then again for the text that comes with it.
            if (auto* bar = qobject_cast<QProgressBar*>(Widget(item))) {
                bar->setUpdatesEnabled(false);
                bar->setValue(std::clamp(pos, 0, 100));
                bar->setUpdatesEnabled(true);
            }
        });
    }

    int GetPos(int item) const override {
        return OnWindowThread([&] {
            auto* bar = qobject_cast<QProgressBar*>(Widget(item));
            return bar ? bar->value() : 0;
        });
    }

    // The window's thread runs an event loop of its own until the work has ended: the window
    // paints, moves and answers the window manager (its ping included) all along.
    void RunAside(const std::function<void()>& work) override {
        if (!OnTheWindowThread()) {
            work();
            return;
        }
        QEventLoop loop;
        bool asideBefore = aside_;
        aside_ = true;
        std::thread worker([&work, &loop] {
            work();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        aside_ = asideBefore;
    }

    // Queued behind the calls made before it, blocking ones included, so it runs in order.
    void Post(std::function<void()> call) override {
        if (OnTheWindowThread()) {
            call();
            return;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call),
                                  Qt::QueuedConnection);
    }

    // Both the post and the timer belong to the window, so a call still waiting when the
    // window goes is dropped with it.
    void PostAfter(uint32_t delayMs, std::function<void()> call) override {
        QDialog* window = window_.get();
        if (!window) return;
        QMetaObject::invokeMethod(
            window,
            [window, delayMs, call = std::move(call)]() mutable {
                QTimer::singleShot(std::chrono::milliseconds(delayMs), window, std::move(call));
            },
            Qt::QueuedConnection);
    }

    int MessageBox(const char* text, const char* caption, UINT style) override {
        return OnWindowThread([&] { return ShowMessageBox(window_.get(), text, caption, style); });
    }

    void SetIcon(HICON icon, bool big) override {
        OnWindowThread([&] {
            (big ? bigIcon_ : smallIcon_) = icon;
            QIcon qicon;
            if (bigIcon_) qicon.addPixmap(PixmapFor(bigIcon_, 32));
            if (smallIcon_) qicon.addPixmap(PixmapFor(smallIcon_, 16));
            window_->setWindowIcon(qicon);
        });
    }

    void AppendMenuItem(UINT flags, UINT_PTR id, const char* text) override {
        OnWindowThread([&] { menu_.push_back({flags, id, ToQt(text)}); });
    }

    RECT ClientRect() const override {
        return OnWindowThread([&] { return RECT{0, 0, window_->width(), window_->height()}; });
    }

    void FillSolidRect(const RECT& rect, COLORREF color) override {
        if (!painter_) return;
        painter_->fillRect(
            QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
            QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
    }

    void DefaultSystemCommand(UINT command) override {
        OnWindowThread([&] {
            if (command == SC_MINIMIZE) window_->showMinimized();
        });
    }

    void SetTimer(UINT_PTR id, UINT elapseMs) override {
        OnWindowThread([&] {
            std::unique_ptr<QTimer>& timer = timers_[id];
            if (!timer) {
                timer = std::make_unique<QTimer>();
                QObject::connect(timer.get(), &QTimer::timeout, [this, id] { Tick(id); });
            }
            timer->start(static_cast<int>(elapseMs));
        });
    }

    // Only stopped: a handler may kill the very timer whose tick it is handling.
    void KillTimer(UINT_PTR id) override {
        OnWindowThread([&] {
            if (auto found = timers_.find(id); found != timers_.end()) found->second->stop();
        });
    }

    // --- from the window ---

    void Paint(QPainter& painter) {
        painter_ = &painter;
        events_.Message(WM_PAINT, 0, 0);
        painter_ = nullptr;
    }

    // What the user did. Input that arrives while a handler of this dialog still runs (in a
    // box it opened, or queued while it blocked the thread) is left out: the user gave it to
    // a window that could not answer, and a second update must not start behind the first.
    // While the handler runs work aside, a request to close still reaches the dialog, which
    // then says why it stays open.
    void UserMessage(UINT message, WPARAM wParam) {
        if (ended_) return;
        if (busy_) {
            if (!aside_ || closing_ || !IsCloseRequest(message, wParam)) return;
            closing_ = true;
            events_.Message(message, wParam, 0);
            closing_ = false;
            return;
        }
        busy_ = true;
        events_.Message(message, wParam, 0);
        QCoreApplication::processEvents();
        busy_ = false;
    }

    // A tick that comes while a handler runs is left out, as the user's input is.
    void Tick(UINT_PTR id) {
        if (busy_ || ended_) return;
        busy_ = true;
        events_.Message(WM_TIMER, id, 0);
        busy_ = false;
    }

    void PopupMenu(const QPoint& at) {
        if ((busy_ && !aside_) || closing_ || ended_ || !(template_.style & WS_SYSMENU)) return;
        QMenu menu(window_.get());
        menu.setFont(window_->font());  // the appended items are in the dialog's language
        QAction* close = menu.addAction(QStringLiteral("&Close\tAlt+F4"));
        close->setData(QVariant::fromValue<qulonglong>(SC_CLOSE));
        for (const MenuItem& item : menu_) {
            if (item.flags & MF_SEPARATOR) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(item.text);
            action->setData(QVariant::fromValue<qulonglong>(item.id));
        }
        QAction* chosen = menu.exec(at);
        if (chosen) UserMessage(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()));
    }

  private:
    static bool IsCloseRequest(UINT message, WPARAM wParam) {
        return (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) ||
               (message == WM_SYSCOMMAND && SystemCommandOf(wParam) == SC_CLOSE);
    }

    QWidget* Widget(int item) const {
        if (item == kWindow) return window_.get();
        if (item < 0 || static_cast<size_t>(item) >= items_.size()) return nullptr;
        return items_[static_cast<size_t>(item)];
    }

    void Build() {
        window_ = std::make_unique<HostWindow>(*this);
        items_ = BuildDialogWidgets(*window_, template_,
                                    [this](WPARAM command) { UserMessage(WM_COMMAND, command); });
        for (QKeySequence keys :
             {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
            auto* shortcut = new QShortcut(keys, window_.get());
            QObject::connect(shortcut, &QShortcut::activated,
                             [this] { PopupMenu(window_->mapToGlobal(QPoint(0, 0))); });
        }
    }

    const DialogTemplate& template_;
    DialogEvents& events_;
    std::unique_ptr<HostWindow> window_;
    std::vector<QWidget*> items_;  // by template index; owned by the window
    std::vector<MenuItem> menu_;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> timers_;
    QPainter* painter_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool ended_ = false;
    bool busy_ = false;
    bool aside_ = false;    // a handler's work runs aside (RunAside)
    bool closing_ = false;  // a request to close is being handled meanwhile
    int result_ = IDCANCEL;
};

void HostWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    host_.Paint(painter);
}

// QDialog's answer to Escape.
void HostWindow::reject() {
    host_.UserMessage(WM_COMMAND, IDCANCEL);
}

void HostWindow::closeEvent(QCloseEvent* event) {
    host_.UserMessage(WM_SYSCOMMAND, SC_CLOSE);
    if (isVisible()) event->ignore();
}

void HostWindow::contextMenuEvent(QContextMenuEvent* event) {
    host_.PopupMenu(event->globalPos());
}

}  // namespace

std::unique_ptr<DialogHost> QtDialogPlatform::CreateHost(const DialogTemplate& dialog,
                                                         DialogEvents& events) {
    return std::make_unique<QtDialogHost>(dialog, events);
}

int QtDialogPlatform::ChooseFile(const FileDialogRequest& request, std::string* path) {
    return OnWindowThread([&] { return ChooseFileHere(request, path); });
}

int QtDialogPlatform::ChooseFileHere(const FileDialogRequest& request, std::string* path) {
    QFileDialog dialog;
    // Qt's own dialog looks and behaves the same on every desktop, and under test.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The user sees each filter's description as written; the patterns drive the list.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!request.open)
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.flags & OFN_OVERWRITEPROMPT));
    if (!request.defaultExtension.empty())
        dialog.setDefaultSuffix(ToQt(request.defaultExtension.c_str()));
    QStringList filters;
    for (const FileFilter& filter : request.filters) filters << ToQt(ToNameFilter(filter).c_str());
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!request.fileName.empty()) dialog.selectFile(ToQt(request.fileName.c_str()));
    int accepted = dialog.exec();
    RepaintTopLevelWindows();
    if (accepted != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    *path = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    return IDOK;
}

int QtDialogPlatform::ChooseRow(const RowChoiceRequest& request, int* row) {
    return OnWindowThread([&] { return ShowRowChooser(request, row); });
}
