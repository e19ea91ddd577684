#include "platform/logind/logind_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include "platform/window_services.h"

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kWhat = "sleep:shutdown:idle";
constexpr const char* kMode = "block";
// logind answers at once; a bus that does not must not hold up the update.
constexpr int kCallTimeoutMs = 2000;
const QString kConnection = QStringLiteral("tessal-logind");

}  // namespace

// A connection of its own for each lock, closed again at once: the lock lives in the file
// descriptor, not in the connection, and the tool keeps nothing open on the system bus.
bool LogindInhibitor::Take(const char* why) {
    Release();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, kConnection);
    bool taken = bus.isConnected() && Inhibit(bus, why);
    QDBusConnection::disconnectFromBus(kConnection);
    return taken;
}

bool LogindInhibitor::Inhibit(QDBusConnection& bus, const char* why) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
    call << QString::fromLatin1(kWhat) << QString::fromUtf8(kApplicationName)
         << QString::fromUtf8(why) << QString::fromLatin1(kMode);
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) return false;
    lock_ = reply.value();
    return true;
}

// The lock lasts as long as any copy of its descriptor is open; this is the only one.
void LogindInhibitor::Release() {
    lock_ = QDBusUnixFileDescriptor();
}
