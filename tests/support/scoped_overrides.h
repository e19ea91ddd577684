#pragma once
// Scoped stand-ins for the layers' replaceable parts: the clock, the console, the window
// services and environment variables. The replacement holds from construction to destruction; then
// the given previous one, or the program's own (nullptr), comes back, even when an assertion ends
// the test early.
#include <cstdlib>
#include <optional>
#include <string>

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

// An environment variable set for the scope, and put back as it was after it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (before_) {
            setenv(name_, before_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};
