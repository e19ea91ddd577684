#pragma once
// The SleepInhibitor of systemd-logind, over the system D-Bus: Manager.Inhibit with what
// "sleep:shutdown:idle" and mode "block" hands out a file descriptor that holds the lock until
// it is closed.
//
// The request speaks the bus's wire protocol itself, on a connection of its own that is closed
// again at once (the lock lives in the descriptor), and all of it (connect, authentication, the
// call) has one deadline: a bus that takes the connection and never answers must not hold up
// an update whose signals are already held. Without a system bus or without logind on it,
// Take() answers false and says nothing; a bus that does not answer in time is named once on
// standard error, and the update goes on without the lock.
#include <cstdint>

#include "platform/sleep_inhibitor.h"

class LogindInhibitor final : public SleepInhibitor {
  public:
    static constexpr uint32_t kDeadlineMs = 2000;

    explicit LogindInhibitor(uint32_t deadlineMs = kDeadlineMs) : deadlineMs_(deadlineMs) {}
    ~LogindInhibitor() override { Release(); }
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    bool Take(const char* why) override;
    void Release() override;

  private:
    uint32_t deadlineMs_;
    int lock_ = -1;
    bool toldNoAnswer_ = false;
};

// The text said once when the bus did not answer in time.
extern const char* const kSleepLockNoAnswer;
