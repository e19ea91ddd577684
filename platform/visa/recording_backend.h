#pragma once
// A backend in front of another that writes every exchange with the instruments to a recording
// (recording_format.h) as it happens, so that a run on a real meter can be read, sent and
// replayed (replay_backend.h). Configuration: TESSAL_RECORD=FILE, for whichever backend
// TESSAL_VISA chooses; TESSAL_RECORD_PAYLOAD=1 keeps binary writes (the firmware blocks) byte
// for byte instead of as their SHA-256 and length; TESSAL_RECORD_HIDE_SERIALS=1 writes
// SERIAL1, SERIAL2... for the serial numbers of the instruments listed, wherever they appear.
//
// Contract, beyond InstrumentBackend's: everything passes through unchanged, in both
// directions; the recording only watches. Each exchange is written to FILE when it has ended,
// the end line when the backend is destroyed. FILE is made anew (a regular file or nothing
// there; anything else is refused). When FILE can't be written, at the start or later, the
// backend says so once on standard error and goes on without recording.
#include <memory>
#include <string>

#include "platform/visa/backend.h"

constexpr const char* kRecordVariable = "TESSAL_RECORD";
constexpr const char* kRecordPayloadVariable = "TESSAL_RECORD_PAYLOAD";
constexpr const char* kRecordHideSerialsVariable = "TESSAL_RECORD_HIDE_SERIALS";

struct RecordingChoices {
    bool blocksWhole = false;
    bool hideSerials = false;
};

// The choices as the two environment variables give them ("1" turns each on).
RecordingChoices RecordingChoicesFromEnvironment();

class RecordingBackend final : public InstrumentBackend {
  public:
    RecordingBackend(std::shared_ptr<InstrumentBackend> inner, const std::string& file,
                     RecordingChoices choices);
    ~RecordingBackend() override;

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;
    std::string Explain(ViStatus status) override { return inner_->Explain(status); }
    std::string WhyNotListed() override { return inner_->WhyNotListed(); }

    class Recorder;

  private:
    std::shared_ptr<InstrumentBackend> inner_;
    std::shared_ptr<Recorder> recorder_;
};
