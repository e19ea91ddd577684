// libfake_visa.so: a VISA library for the tests of the "visa" backend. Declarations written
// from the public VISA signatures, like the backend's own, so a mismatch in the backend's
// types shows as wrong values here.
#include "tests/platform/usbtmc/fake_visa.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Exported with C linkage and default visibility, so each function below is found in the shared
// library by its plain VISA name.
#define FAKE_VISA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// kMaxCount is viRead's status for a reply longer than the caller's buffer; the rest waits for the
// next viRead.
constexpr int32_t kSuccess = 0, kMaxCount = 0x3FFF0006;
constexpr int32_t kTimeout = static_cast<int32_t>(0xBFFF0015),
                  kNotFound = static_cast<int32_t>(0xBFFF0011),
                  kInvalidObject = static_cast<int32_t>(0xBFFF000E),
                  kConnectionLost = static_cast<int32_t>(0xBFFF00A6),
                  kLocked = static_cast<int32_t>(0xBFFF000F);
// Instrument sessions count up from kFirstInstrument and are never reused, so viClose tells them
// from the resource manager and find-list handles by value alone.
constexpr uint32_t kRm = 1, kList = 2, kFirstInstrument = 100;
constexpr uint32_t kExclusiveLock = 1;
constexpr uint32_t kTimeoutAttribute = 0x3FFF001A;

// Shared by every session: one generation to check against, one time-out and one meter connection,
// the last viOpen's.
FakeVisaState s_state;
uint64_t s_generation = 0;
uint32_t s_nextInstrument = kFirstInstrument;
uint32_t s_timeoutMs = 2000;
int s_connection = 0;
// The session that holds the instrument's exclusive lock, 0 for none. A real library keeps
// its locks for every program on the machine; this one has only the test's.
uint32_t s_lockHolder = 0;

void Copy(const std::string& text, char* out) {
    std::snprintf(out, 256, "%s", text.c_str());
}

// The meter's generation has changed since the last viOpen, or the meter is gone; viWrite and
// viRead then fail without reaching it.
bool Lost() {
    return s_state.meter->Generation() != s_generation || !s_state.meter->Present();
}

}  // namespace

// The test sets meter through this before any VISA call, since viFindRsrc, viOpen, viWrite and
// viRead dereference it.
FAKE_VISA_EXPORT FakeVisaState* FakeVisa() {
    return &s_state;
}
FAKE_VISA_EXPORT void FakeVisaUseClock(Clock* clock) {
    SetClock(clock);
}

FAKE_VISA_EXPORT int32_t viOpenDefaultRM(uint32_t* rm) {
    *rm = kRm;
    return kSuccess;
}

// With the meter present it is the first of two matches and viFindNext gives the other; without it
// only the other instrument is listed.
FAKE_VISA_EXPORT int32_t viFindRsrc(uint32_t rm, const char* expression, uint32_t* list,
                                    uint32_t* count, char* description) {
    if (rm != kRm) return kInvalidObject;
    s_state.lastExpression = expression;
    *count = s_state.meter->Present() ? 2 : 1;
    *list = kList;
    Copy(s_state.meter->Present() ? s_state.meter->Settings().ResourceName()
                                  : kFakeVisaOtherInstrument,
         description);
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viFindNext(uint32_t list, char* description) {
    if (list != kList) return kInvalidObject;
    Copy(kFakeVisaOtherInstrument, description);
    return kSuccess;
}

// An open without the lock bit is not refused, even while another session holds the lock.
FAKE_VISA_EXPORT int32_t viOpen(uint32_t rm, const char* name, uint32_t accessMode, uint32_t,
                                uint32_t* instr) {
    if (rm != kRm) return kInvalidObject;
    if (!s_state.meter->Present() || s_state.meter->Settings().ResourceName() != name)
        return kNotFound;
    // Refused before the meter hears of it: a new connection would drop the holder's replies.
    if (s_lockHolder != 0 && (accessMode & kExclusiveLock)) return kLocked;
    s_generation = s_state.meter->Generation();
    s_connection = s_state.meter->Connect();
    *instr = s_nextInstrument++;
    if (accessMode & kExclusiveLock) s_lockHolder = *instr;
    ++s_state.openSessions;
    return kSuccess;
}

// Closing the resource manager or a list changes no count; closing the lock holder frees the lock
// for the next exclusive open.
FAKE_VISA_EXPORT int32_t viClose(uint32_t object) {
    if (object >= kFirstInstrument) --s_state.openSessions;
    if (object == s_lockHolder) s_lockHolder = 0;
    return kSuccess;
}

// One session's time-out applies to all, since viRead waits by the one s_timeoutMs.
FAKE_VISA_EXPORT int32_t viSetAttribute(uint32_t, uint32_t attribute, uint64_t value) {
    if (attribute == kTimeoutAttribute) {
        s_state.lastTimeout = value;
        s_timeoutMs = static_cast<uint32_t>(value);
    }
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viWrite(uint32_t, const unsigned char* buffer, uint32_t count,
                                 uint32_t* written) {
    ++s_state.calls;
    if (Lost()) return kConnectionLost;
    s_state.meter->Receive(s_connection, buffer, count);
    *written = count;
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viRead(uint32_t, unsigned char* buffer, uint32_t count,
                                uint32_t* received) {
    ++s_state.calls;
    *received = 0;
    if (Lost()) return kConnectionLost;
    auto& outbox = s_state.meter->Outbox();
    // With no reply, or none ready within the time-out, the whole time-out is slept and the reply
    // stays queued. A reply ready in time comes at once: at 1000 ms with a 2000 ms time-out, one
    // ready at 2500 is read, one at 3500 times out.
    if (outbox.empty() || outbox.front().readyAtMs > CurrentClock().NowMs() + s_timeoutMs) {
        CurrentClock().SleepMs(s_timeoutMs);
        return kTimeout;
    }
    VirtualMeter::Reply& reply = outbox.front();
    // A 37-byte reply read 16 bytes at a time gives 16 and kMaxCount, 16 and kMaxCount, then 5 and
    // kSuccess, and only then leaves the outbox.
    size_t take = std::min<size_t>(count, reply.bytes.size() - reply.taken);
    std::memcpy(buffer, reply.bytes.data() + reply.taken, take);
    reply.taken += take;
    *received = static_cast<uint32_t>(take);
    if (reply.taken < reply.bytes.size()) return kMaxCount;
    outbox.pop_front();
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viStatusDesc(uint32_t, int32_t status, char* description) {
    char text[64];
    std::snprintf(text, sizeof text, "fake VISA status 0x%08X", static_cast<unsigned>(status));
    Copy(text, description);
    return kSuccess;
}
