// libfake_visa.so: a VISA library for the tests of the "visa" backend. Declarations written
// from the public VISA signatures, like the backend's own, so a mismatch in the backend's
// types shows as wrong values here.
#include "tests/platform/usbtmc/fake_visa.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define FAKE_VISA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kSuccess = 0, kMaxCount = 0x3FFF0006;
constexpr int32_t kTimeout = static_cast<int32_t>(0xBFFF0015),
                  kNotFound = static_cast<int32_t>(0xBFFF0011),
                  kInvalidObject = static_cast<int32_t>(0xBFFF000E),
                  kConnectionLost = static_cast<int32_t>(0xBFFF00A6);
constexpr uint32_t kRm = 1, kList = 2, kFirstInstrument = 100;
constexpr uint32_t kTimeoutAttribute = 0x3FFF001A;

FakeVisaState g_state;
uint64_t g_generation = 0;
uint32_t g_nextInstrument = kFirstInstrument;
uint32_t g_timeoutMs = 2000;
int g_connection = 0;

void Copy(const std::string& text, char* out) {
    std::snprintf(out, 256, "%s", text.c_str());
}

bool Lost() {
    return g_state.meter->Generation() != g_generation || !g_state.meter->Present();
}

}  // namespace

FAKE_VISA_EXPORT FakeVisaState* FakeVisa() {
    return &g_state;
}
FAKE_VISA_EXPORT void FakeVisaUseClock(Clock* clock) {
    SetClock(clock);
}

FAKE_VISA_EXPORT int32_t viOpenDefaultRM(uint32_t* rm) {
    *rm = kRm;
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viFindRsrc(uint32_t rm, const char* expression, uint32_t* list,
                                    uint32_t* count, char* description) {
    if (rm != kRm) return kInvalidObject;
    g_state.lastExpression = expression;
    *count = g_state.meter->Present() ? 2 : 1;
    *list = kList;
    Copy(g_state.meter->Present() ? g_state.meter->Settings().ResourceName()
                                  : kFakeVisaOtherInstrument,
         description);
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viFindNext(uint32_t list, char* description) {
    if (list != kList) return kInvalidObject;
    Copy(kFakeVisaOtherInstrument, description);
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viOpen(uint32_t rm, const char* name, uint32_t, uint32_t,
                                uint32_t* instr) {
    if (rm != kRm) return kInvalidObject;
    if (!g_state.meter->Present() || g_state.meter->Settings().ResourceName() != name)
        return kNotFound;
    g_generation = g_state.meter->Generation();
    g_connection = g_state.meter->Connect();
    *instr = g_nextInstrument++;
    ++g_state.openSessions;
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viClose(uint32_t object) {
    if (object >= kFirstInstrument) --g_state.openSessions;
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viSetAttribute(uint32_t, uint32_t attribute, uint64_t value) {
    if (attribute == kTimeoutAttribute) {
        g_state.lastTimeout = value;
        g_timeoutMs = static_cast<uint32_t>(value);
    }
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viWrite(uint32_t, const unsigned char* buffer, uint32_t count,
                                 uint32_t* written) {
    ++g_state.calls;
    if (Lost()) return kConnectionLost;
    g_state.meter->Receive(g_connection, buffer, count);
    *written = count;
    return kSuccess;
}

FAKE_VISA_EXPORT int32_t viRead(uint32_t, unsigned char* buffer, uint32_t count,
                                uint32_t* received) {
    ++g_state.calls;
    *received = 0;
    if (Lost()) return kConnectionLost;
    auto& outbox = g_state.meter->Outbox();
    if (outbox.empty() || outbox.front().readyAtMs > CurrentClock().NowMs() + g_timeoutMs) {
        CurrentClock().SleepMs(g_timeoutMs);
        return kTimeout;
    }
    VirtualMeter::Reply& reply = outbox.front();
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
