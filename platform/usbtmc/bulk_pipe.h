#pragma once
// The three pipes of one USBTMC interface, as the framing layer needs them. The usbfs binding
// (usbfs_pipe.h) implements it for a real instrument, tests implement it with a device model.
//
// Contract of a BulkPipe (used from one thread):
//  - Out() sends `count` bytes as one Bulk-OUT transfer. VI_SUCCESS when the device took
//    them all; *sent says how many it took in any case.
//  - In() reads one Bulk-IN transfer into `buffer`: it ends at a short packet (a zero-length
//    one included) or when `capacity` bytes arrived; `capacity` is a multiple of
//    InPacketSize(). *received is what arrived, also on failure.
//  - OutsThenIn() is Out() of each of `outs` in order, then In(), all handed to the bus at
//    once so that each waits right behind the one before it and the read is already there
//    when the device answers. A transfer counts only when every OUT before it went through
//    whole: the first failed or short Out() gives its own status (VI_ERROR_IO when short),
//    and what comes after it is withdrawn with nothing of it pending. Each OutTransfer's
//    `sent` says what the device took of it. `timeoutMs` bounds them all.
//  - ControlIn() makes a device-to-host control request and reads up to `length` bytes of
//    its reply into `data`; *received is what came.
//  - ClearHalt() clears a halted (stalled) bulk endpoint and resets its data toggle.
//  - `timeoutMs` bounds each call; kNoTimeout means none. A call that runs out of time
//    answers VI_ERROR_TMO and leaves nothing of itself pending on the bus.
//  - Statuses are VISA's: VI_SUCCESS, VI_ERROR_TMO, VI_ERROR_CONN_LOST once the device has
//    left the bus (then for every later call), VI_ERROR_IO for a stall or a garbled transfer,
//    other VISA errors for what the implementation translates.
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/visa/visa.h"

class BulkPipe {
  public:
    static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
    static constexpr size_t kMaxOuts = 2;  // OutsThenIn() takes at most this many
    struct OutTransfer {
        const uint8_t* bytes;
        size_t count;
        size_t sent = 0;
    };

    virtual ~BulkPipe() = default;
    virtual ViStatus Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) = 0;
    virtual ViStatus In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) = 0;
    virtual ViStatus OutsThenIn(OutTransfer* outs, size_t outCount, uint8_t* buffer,
                                size_t capacity, size_t* received, uint32_t timeoutMs);
    virtual ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               uint8_t* data, uint16_t length, size_t* received,
                               uint32_t timeoutMs) = 0;
    enum class Endpoint { kBulkOut, kBulkIn };
    virtual ViStatus ClearHalt(Endpoint endpoint) = 0;

    virtual uint8_t InterfaceNumber() const = 0;
    virtual uint8_t BulkOutAddress() const = 0;  // e.g. 0x01
    virtual uint8_t BulkInAddress() const = 0;   // e.g. 0x81
    virtual size_t InPacketSize() const = 0;     // wMaxPacketSize of Bulk-IN
};

// The calls one after the other, for pipes that have nothing better.
inline ViStatus BulkPipe::OutsThenIn(OutTransfer* outs, size_t outCount, uint8_t* buffer,
                                     size_t capacity, size_t* received, uint32_t timeoutMs) {
    *received = 0;
    const uint64_t start = CurrentClock().NowMs();
    auto left = [&] {
        if (timeoutMs == kNoTimeout) return timeoutMs;
        uint64_t spent = CurrentClock().NowMs() - start;
        return spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
    };
    for (size_t i = 0; i < outCount; ++i) outs[i].sent = 0;
    for (size_t i = 0; i < outCount; ++i) {
        ViStatus status = Out(outs[i].bytes, outs[i].count, &outs[i].sent, left());
        if (status == VI_SUCCESS && outs[i].sent != outs[i].count) status = VI_ERROR_IO;
        if (status != VI_SUCCESS) return status;
    }
    return In(buffer, capacity, received, left());
}
