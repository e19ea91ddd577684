#pragma once
// A backend is where the VISA-shaped layer finds instruments and moves their bytes.
//
// Contract of an InstrumentBackend (one per process, kept for the life of the process, so
// that an instrument that leaves the bus and comes back is the same one):
//  - List() names the instruments present now, as VISA resource names
//    ("USB0::0x%04X::0x%04X::<serial>::INSTR"), in a stable order.
//  - Open() gives a connection to one of them, or a VISA error status
//    (VI_ERROR_RSRC_NFOUND when it is not there, VI_ERROR_RSRC_BUSY when it can't be had).
//    The connection holds its instrument for this program alone until it is destroyed: no
//    other program, whatever its user or environment, reaches the instrument meanwhile; its
//    Open() is refused with VI_ERROR_RSRC_BUSY before a byte is sent. (USB: the claim of the
//    interface; a VISA library: its exclusive lock; the virtual meters: their own hold.)
//  - Explain() may turn a failure status of this backend into a sentence for the user; for
//    VI_ERROR_RSRC_BUSY the VISA layer has one sentence for every backend (ExplainStatus).
//  - WhyNotListed() says why the last List() could not look for instruments at all (a server
//    that did not answer), as a sentence for the user; empty when it looked, an empty bus
//    included.
//  - SharedBetweenPrograms() tells whether another program (another copy of this one) reaches
//    the same instruments: true for real buses and served meters, false for meters that live
//    inside this process and die with it.
//
// Contract of an InstrumentConnection (one per viOpen, used from one thread):
//  - Write() sends `count` bytes as one whole message; *written is what was accepted.
//  - Read() returns VI_SUCCESS as soon as the end of a message is in `buffer`,
//    VI_SUCCESS_MAX_CNT when `count` bytes filled first (the rest of that message stays for
//    the next Read), and VI_ERROR_TMO with whatever arrived when `timeoutMs` passes first.
//  - Once its instrument has left the bus, every call answers VI_ERROR_CONN_LOST at once.
//  - Time is CurrentClock() time.
//  - TimeoutSet(), Locked() and Unlocked() tell it what its session did on the VISA layer (set
//    the I/O time-out; a viLock, with the time-out it was given, or a viUnlock that
//    succeeded), for a connection that keeps a record of the exchanges; the others ignore them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/visa/visa.h"

class InstrumentConnection {
  public:
    virtual ~InstrumentConnection() = default;
    virtual ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                           ViUInt32 timeoutMs) = 0;
    virtual ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received,
                          ViUInt32 timeoutMs) = 0;
    // Write() of a message, then Read() of its answer: the same bytes on the bus, statuses and
    // counts as the two calls (*writeStatus is Write()'s, the return Read()'s). A connection
    // that can queue the request for the answer right behind the message, without waiting
    // for the message to go out first, does so; the two then share `timeoutMs`. One that
    // keeps the rest of an answer read only in part drops it first (reading what the device
    // still holds of it), so that the answer read is never that rest.
    virtual ViStatus WriteThenRead(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                                   ViStatus* writeStatus, ViByte* buffer, ViUInt32 capacity,
                                   ViUInt32* received, ViUInt32 timeoutMs) {
        *writeStatus = Write(bytes, count, written, timeoutMs);
        return Read(buffer, capacity, received, timeoutMs);
    }
    virtual void TimeoutSet(ViUInt32 /*timeoutMs*/) {}
    virtual void Locked(ViUInt32 /*lockTimeoutMs*/) {}
    virtual void Unlocked() {}
};

class InstrumentBackend {
  public:
    virtual ~InstrumentBackend() = default;
    virtual std::vector<std::string> List() = 0;
    virtual ViStatus Open(const std::string& resourceName,
                          std::unique_ptr<InstrumentConnection>* connection) = 0;
    virtual std::string Explain(ViStatus) { return {}; }
    virtual std::string WhyNotListed() { return {}; }
    virtual bool SharedBetweenPrograms() const { return true; }
};

namespace visa {

// A factory makes a backend from the text after "kind:" in the configuration, or fills
// `error` with a sentence for the user and returns nullptr.
using BackendFactory = std::function<std::unique_ptr<InstrumentBackend>(const std::string& argument,
                                                                        std::string* error)>;

// Backends register under a kind name before the first viOpenDefaultRM.
void RegisterBackend(const std::string& kind, BackendFactory factory);

// The configuration: the environment variable TESSAL_VISA, "kind" or "kind:argument".
// Unset means `defaultKind` as registered by SetDefaultKind().
constexpr const char* kConfigVariable = "TESSAL_VISA";
void SetDefaultKind(const std::string& kind);

// A backend made from a configuration text ("kind" or "kind:argument") by the registered
// factories, apart from the process's own; nullptr with `error` filled as for ActiveBackend().
std::unique_ptr<InstrumentBackend> MakeBackend(const std::string& configuration,
                                               std::string* error);

// The process's backend, made from the configuration on first use. nullptr with `error`
// filled when the configuration names no registered kind or its factory refused.
InstrumentBackend* ActiveBackend(std::string* error = nullptr);

// The process's backend records its exchanges into `file` (recording_backend.h), as with
// TESSAL_RECORD=FILE; to be called before its first use.
void RecordInto(const std::string& file);

// Where the process's exchanges are recorded (RecordInto() or TESSAL_RECORD); empty: nowhere.
std::string RecordingFile();

// Tests and tools put a backend in place directly; nullptr forgets it (the next use builds
// one from the configuration again). Open sessions are closed.
void UseBackend(std::shared_ptr<InstrumentBackend> backend);

// A sentence for the user about the last failing status of ActiveBackend(), if any.
std::string ExplainStatus(ViStatus status);

// How many session places the layer keeps now: every open session, and the closed ones behind
// the oldest that is still open. Tells whether a long run keeps closed sessions; for tests.
size_t SessionPlacesKept();

// Why the last viFindRsrc() found nothing when the backend could not look at all; empty when
// it looked and the bus was empty.
std::string WhyNothingFound();

}  // namespace visa
