#pragma once
// Holds the signals that ask the process to end (SIGTERM, SIGINT, SIGHUP) while the meter is
// being written: a tool killed between erase and the last block leaves the meter without
// firmware. While a SignalHold lives such a signal is only noted; when the last hold ends, the
// first one noted is delivered again with its default action, so the process ends then, as
// it would have at once. Outside a hold the signals keep whatever action they had.
//
// Holds may be taken on any thread and nest; one process-wide state.
class SignalHold {
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // The signal noted during the holds so far, or 0.
    static int Pending();
};
