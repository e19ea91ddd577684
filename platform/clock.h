#pragma once
// The one clock of the program. Sleep(), the VISA time-outs and the virtual meter all
// measure time here, so a test that swaps in a ManualClock skips every wait and still sees
// events (a meter dropping off the bus, coming back, answering late) in the right order.
#include <algorithm>
#include <cstdint>

class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // For waits shorter than a millisecond. A clock that only keeps whole milliseconds rounds
    // up.
    virtual void SleepUs(uint32_t us) { SleepMs((us + 999) / 1000); }
    // Sleeps until NowMs() reaches `deadlineMs` (at once when it has passed). A wait that
    // repeats, such as the meter's time per block, sleeps to a deadline rather than for a span,
    // so what one sleep overshoots is not added again on every round.
    virtual void SleepUntilMs(uint64_t deadlineMs) {
        uint64_t now = NowMs();
        if (deadlineMs > now)
            SleepMs(static_cast<uint32_t>(std::min<uint64_t>(deadlineMs - now, 0xFFFFFFFFu)));
    }
};

// Wall time; SleepMs really sleeps.
Clock& SystemClock();

// Time that moves only when someone sleeps on it: SleepMs advances it at once.
class ManualClock final : public Clock {
  public:
    uint64_t NowMs() override { return now_; }
    void SleepMs(uint32_t ms) override { now_ += ms; }
    void SleepUs(uint32_t us) override {
        uint64_t total = partUs_ + us;
        now_ += total / 1000;
        partUs_ = total % 1000;
    }

  private:
    uint64_t now_ = 0;
    uint64_t partUs_ = 0;  // slept beyond now_, less than a millisecond
};

void SetClock(Clock* clock);  // nullptr brings back the system clock
Clock& CurrentClock();
