#include "platform/sleep_inhibitor.h"

namespace {

class NoInhibitor final : public SleepInhibitor {
  public:
    bool Take(const char*) override { return false; }
    void Release() override {}
};

SleepInhibitor* g_inhibitor = nullptr;

}  // namespace

void SetSleepInhibitor(SleepInhibitor* inhibitor) {
    g_inhibitor = inhibitor;
}

SleepInhibitor& CurrentSleepInhibitor() {
    static NoInhibitor none;
    return g_inhibitor ? *g_inhibitor : none;
}
