#pragma once
// Widgets may only be touched on the thread that runs the application's event loop. Work that
// a dialog runs aside (DialogHost::RunAside) reaches its windows through OnWindowThread(),
// which carries the call over to that thread, waits for it and hands back its result; on that
// thread itself the call is made at once. Needs a QCoreApplication.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <type_traits>
#include <utility>

inline bool OnTheWindowThread() {
    QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

template <typename F>
auto OnWindowThread(F&& call) -> decltype(call()) {
    using Result = decltype(call());
    if (OnTheWindowThread()) return call();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(call),
                                  Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&result, &call] { result = call(); },
            Qt::BlockingQueuedConnection);
        return result;
    }
}
