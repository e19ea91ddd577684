#pragma once
// A system bus of the test's own (a private dbus-daemon) and, when asked, python-dbusmock's
// logind on it, so code that talks to logind through Bus() can be
// tested without touching the machine's. Needs a QCoreApplication for the waiting. The D-Bus
// library takes the system bus's address once per process, so a process gets one MockLogind:
// CTest runs each test in a process of its own.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

class MockLogind {
  public:
    static constexpr const char* kService = "org.freedesktop.login1";

    // One held lock as logind lists it.
    struct Inhibitor {
        std::string what, who, why, mode;
        bool operator==(const Inhibitor&) const = default;
    };

    MockLogind() {
        FILE* daemon = popen(
            "dbus-daemon --config-file=/usr/share/dbus-1/session.conf --fork "
            "--print-address=1 --print-pid=1",
            "r");
        if (!daemon) return;
        char line[512];
        if (fgets(line, sizeof line, daemon)) address_ = Trim(line);
        if (fgets(line, sizeof line, daemon)) daemonPid_ = std::stoi(Trim(line));
        pclose(daemon);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~MockLogind() {
        for (pid_t pid : {mockPid_, static_cast<pid_t>(daemonPid_)}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, WNOHANG);
        }
        if (mockPid_ > 0) waitpid(mockPid_, nullptr, 0);
    }
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    bool BusUp() const { return !address_.empty() && daemonPid_ > 0; }

    // Starts the mock and returns once its name is on the bus (false when it never came).
    bool StartLogind() {
        mockPid_ = fork();
        if (mockPid_ == 0) {
            execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template",
                  "logind", static_cast<char*>(nullptr));
            _exit(127);
        }
        QDBusConnection bus = Bus();
        if (!bus.isConnected()) return false;
        QDBusServiceWatcher watcher(kService, bus, QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        if (!bus.interface()->isServiceRegistered(kService)) loop.exec();
        return bus.interface()->isServiceRegistered(kService);
    }

    // The locks logind holds now. The mock notices a lock given back on its next turn, so a
    // test that waits for one to go asks again (each call is a round trip, no sleep).
    static std::vector<Inhibitor> ListInhibitors() {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "ListInhibitors");
        QDBusMessage reply = Bus().call(call);
        std::vector<Inhibitor> found;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            found.push_back(
                {what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
        }
        list.endArray();
        return found;
    }

    // Asks until logind lists none, at most `rounds` times; true when it did.
    static bool NoneHeldWithin(int rounds = 200) {
        for (int i = 0; i < rounds; ++i)
            if (ListInhibitors().empty()) return true;
        return false;
    }

  private:
    static QDBusConnection Bus() { return QDBusConnection::systemBus(); }

    static std::string Trim(const char* line) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    std::string address_;
    int daemonPid_ = 0;
    pid_t mockPid_ = 0;
};
