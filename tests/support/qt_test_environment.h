#pragma once
// For tests of the Qt window layer: one QApplication on the offscreen platform for the whole
// test program (linking qt_test_environment.cpp sets it up), and a way to act inside a modal
// window's own event loop.
#include <QWidget>
#include <functional>

// Runs `action` with the first modal window (dialog, box) of type T once it is open, from
// inside its event loop; fails the test if none shows up.
void WhenModalWindow(std::function<bool(QWidget*)> isIt, std::function<void(QWidget*)> action);

template <typename T>
void WhenModal(std::function<void(T*)> action) {
    WhenModalWindow([](QWidget* window) { return qobject_cast<T*>(window) != nullptr; },
                    [action](QWidget* window) { action(qobject_cast<T*>(window)); });
}
