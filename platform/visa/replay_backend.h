#pragma once
// A recording (recording_format.h) served as the instruments it was made with.
// Configuration: "replay:FILE".
//
// Contract, beyond InstrumentBackend's: each call must be the next exchange of the recording,
// asking for the same (the same call on the same connection, the same bytes or the same hash
// and length, the same count); it gets what was recorded back. The first call that is not
// (other bytes, another order, a call the recording does not have) is a difference: it is
// answered as by an instrument that left the bus, and from then on so is every call (List()
// empty, Open() VI_ERROR_RSRC_NFOUND, a connection VI_ERROR_CONN_LOST). Verdict() names the
// difference, or, once the run has ended, the first exchange it left out.
//
// Time: each exchange ends no earlier than it did in the recording, counted from the end of
// the one before (the first at once), by sleeping on CurrentClock(); time the tool waited
// itself counts. Made from
// the configuration in a process that keeps the system's time, the replay puts a clock in its
// place that moves only when someone waits on it: the recorded waits cost no real time.
//
// From the configuration, the process also reports at its end: a difference is written to
// standard error when it happens, exchanges left out when the process exits, which then exits
// with kExitReplayDiffers. The recording is the only file it reads.
#include <functional>
#include <memory>
#include <string>

#include "platform/visa/backend.h"
#include "platform/visa/recording_format.h"

// The exit status of a process whose run differed from the recording it replayed.
constexpr int kExitReplayDiffers = 4;

// The largest recording that is read.
constexpr size_t kLargestRecordingBytes = 64u << 20;

class ReplayBackend final : public InstrumentBackend {
  public:
    explicit ReplayBackend(Recording recording);
    ~ReplayBackend() override;

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;

    // Runs once, with Verdict()'s sentence, when the first difference happens.
    void OnDifference(std::function<void(const std::string&)> report);
    // When the backend is destroyed and the run differed, or left exchanges out, the process
    // ends with kExitReplayDiffers (the latter said on standard error first).
    void ExitAtEndWhenDiffering();
    // Empty while the run follows the recording. Once the run has ended (its connections
    // closed), also the first exchange it left out.
    std::string Verdict() const;

    class Script;

  private:
    std::shared_ptr<Script> script_;
};

// The recording in FILE, or nullptr with a sentence for the user in `error`.
std::unique_ptr<ReplayBackend> LoadReplay(const std::string& file, std::string* error);

// Registers the kind "replay" with the VISA-shaped layer.
void RegisterReplayBackend();
