#pragma once
// The SleepInhibitor of systemd-logind, over the system D-Bus (Qt D-Bus): Manager.Inhibit
// with what "sleep:shutdown:idle" and mode "block" hands out a file descriptor that holds the
// lock until it is closed. Without a system bus or without logind on it, Take() answers false
// and says nothing.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include "platform/sleep_inhibitor.h"

class LogindInhibitor final : public SleepInhibitor {
  public:
    bool Take(const char* why) override;
    void Release() override;

  private:
    bool Inhibit(QDBusConnection& bus, const char* why);

    QDBusUnixFileDescriptor lock_;
};
