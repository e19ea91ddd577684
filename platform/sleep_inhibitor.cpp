/*
 * Hands out the inhibitor last set, or while none is set a built-in one whose Take() returns false
 * and whose Release() does nothing.
 */
#include "platform/sleep_inhibitor.h"

namespace {

class NoInhibitor final : public SleepInhibitor {
  public:
    bool Take(const char*) override { return false; }
    void Release() override {}
};

SleepInhibitor* s_inhibitor = nullptr;

}  // namespace

void SetSleepInhibitor(SleepInhibitor* inhibitor) {
    s_inhibitor = inhibitor;
}

SleepInhibitor& CurrentSleepInhibitor() {
    static NoInhibitor none;
    return s_inhibitor ? *s_inhibitor : none;
}
