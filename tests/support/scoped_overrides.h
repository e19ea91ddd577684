#pragma once
// Scoped stand-ins for the layers' replaceable parts: the clock, the console and the window
// services. The replacement holds from construction to destruction; then the given previous
// one, or the program's own (nullptr), comes back, even when an assertion ends the test early.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/window_services.h"

template <typename Part, void (*Set)(Part*)>
class ScopedOverride {
  public:
    explicit ScopedOverride(Part& replacement, Part* restore = nullptr) : restore_(restore) {
        Set(&replacement);
    }
    ~ScopedOverride() { Set(restore_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

  private:
    Part* restore_;
};

using ScopedClock = ScopedOverride<Clock, SetClock>;
using ScopedConsole = ScopedOverride<ConsoleBackend, SetConsoleBackend>;
using ScopedWindowServices = ScopedOverride<WindowServices, SetWindowServices>;
