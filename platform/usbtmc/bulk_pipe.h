#pragma once
// The three pipes of one USBTMC interface, as the framing layer needs them. The libusb
// binding implements it for a real instrument, tests implement it with a device model.
//
// Contract of a BulkPipe (used from one thread):
//  - Out() sends `count` bytes as one Bulk-OUT transfer. VI_SUCCESS when the device took
//    them all; *sent says how many it took in any case.
//  - In() reads one Bulk-IN transfer into `buffer`: it ends at a short packet (a zero-length
//    one included) or when `capacity` bytes arrived; `capacity` is a multiple of
//    InPacketSize(). *received is what arrived, also on failure.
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

#include "platform/visa/visa.h"

class BulkPipe {
  public:
    static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

    virtual ~BulkPipe() = default;
    virtual ViStatus Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) = 0;
    virtual ViStatus In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) = 0;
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
