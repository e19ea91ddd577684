/*
 * Supplies a wall clock based on the monotonic steady_clock, plus a process-wide pointer that,
 * once set, replaces it for every CurrentClock() caller.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {

class WallClock final : public Clock {
  public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void SleepUs(uint32_t us) override {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    void SleepUntilMs(uint64_t deadlineMs) override {
        using namespace std::chrono;
        // The deadline is read on steady_clock's epoch, the same scale NowMs() returns, so a
        // deadline computed from NowMs() lines up.
        std::this_thread::sleep_until(steady_clock::time_point(
            duration_cast<steady_clock::duration>(milliseconds(deadlineMs))));
    }
};

// Not owned: whoever sets a clock keeps it alive until it is replaced or reset.
Clock* s_clock = nullptr;

}  // namespace

Clock& SystemClock() {
    static WallClock clock;
    return clock;
}

void SetClock(Clock* clock) {
    s_clock = clock;
}

Clock& CurrentClock() {
    return s_clock ? *s_clock : SystemClock();
}
