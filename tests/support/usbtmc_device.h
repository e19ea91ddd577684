#pragma once
// The meter's USBTMC interface as a device model: it stands in front of a VirtualMeter and
// does on the bus what a USBTMC device does (bulk transfers with their 12-byte headers, the
// class requests for clear and abort), and it plays the device behaviours of its quirks.
// It parses what the host sends on its own, byte by byte, so that it checks the host's
// framing instead of sharing it, and it keeps a log of every transfer and request.
//
// Time is CurrentClock() time: a reply is there once the meter has made it.
// ModelPipe puts a model behind the BulkPipe interface; the umockdev test puts the same
// model behind emulated usbfs ioctls.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usbtmc/bulk_pipe.h"
#include "sim/virtual_meter.h"

struct UsbtmcQuirks {
    size_t packetSize = 64;            // wMaxPacketSize of both bulk endpoints
    uint32_t maxReplyPayload = 0;      // a reply transfer carries at most this (0: what was asked)
    bool padReplies = true;            // alignment bytes after a reply transfer
    bool zeroLengthPacket = false;     // a reply ending on a packet boundary gets a ZLP after it
    int wrongTagReply = -1;            // reply transfer k (from 0) carries a bTag never asked for
    bool lateReplyAfterAbort = false;  // a reply made after its request was aborted still goes
                                       // out, under the aborted request's bTag
    int silentOutTransfer = -1;        // Bulk-OUT transfer k (from 0) is never taken
    bool refusesClear = false;         // INITIATE_CLEAR is answered STATUS_FAILED

    // Replies a real device may give, and devices that never stop sending. A device that
    // never stops gives up after kEndlessLimit transfers with a violation, so that a host
    // that keeps reading fails its test instead of hanging it.
    int emptyReplies = 0;       // the first k requests get an empty DEV_DEP_MSG_IN (-1: every one)
    bool answersEarly = false;  // a request made before the reply is ready gets an empty
                                // DEV_DEP_MSG_IN at once
    bool zeroLengthPackets = false;   // a request is answered by a zero-length packet every
                                      // ms, never by its reply
    bool repeatsLateReply = false;    // with lateReplyAfterAbort: the late reply goes out again
                                      // every ms, and nothing else does
    int oversizeReply = -1;           // reply transfer k claims a TransferSize larger than
                                      // the request allowed
    int badTagInverseReply = -1;      // reply transfer k has a wrong bTagInverse
    int replyBreaksOff = -1;          // reply transfer k stops after its first packet
    bool refusesAbortIn = false;      // INITIATE_ABORT_BULK_IN is answered STATUS_FAILED
    bool queuesAfterAbortIn = false;  // after INITIATE_ABORT_BULK_IN, the first
                                      // CHECK_ABORT_BULK_IN_STATUS finds packets still queued
};

class UsbtmcDevice {
  public:
    static constexpr uint8_t kBulkOut = 0x01;
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kInterface = 0;
    static constexpr int kEndlessLimit = 100000;

    explicit UsbtmcDevice(std::shared_ptr<VirtualMeter> meter, UsbtmcQuirks quirks = {});

    // The meter has left the bus since this device was enumerated.
    bool Gone() const;
    size_t PacketSize() const { return quirks_.packetSize; }
    VirtualMeter& Meter() { return *meter_; }

    // --- the bus ---
    // One Bulk-OUT transfer; false when the device does not take it.
    bool BulkOut(const uint8_t* bytes, size_t count);
    // When Bulk-IN data can next be had; nullopt when none is coming.
    std::optional<uint64_t> BulkInReadyAt();
    // One Bulk-IN transfer of at most `capacity` bytes, when the packets at hand complete it
    // (a short packet, or `capacity` reached); nullopt otherwise, and nothing is taken.
    std::optional<std::vector<uint8_t>> BulkIn(size_t capacity);
    // A class request; nullopt stalls it.
    std::optional<std::vector<uint8_t>> Control(uint8_t requestType, uint8_t request,
                                                uint16_t value, uint16_t index, uint16_t length);
    void ClearHalt(uint8_t endpoint);

    // --- what tests look at ---
    struct OutTransfer {
        uint8_t msgId;
        uint8_t tag;
        uint32_t transferSize;
        uint8_t attributes;
        size_t length;        // bytes on the bus, alignment included
        std::string payload;  // message bytes (DEV_DEP_MSG_OUT)
    };
    struct ControlCall {
        uint8_t request;
        uint16_t value;
        uint16_t index;
        uint8_t status;  // first byte of the reply, 0 when stalled
    };
    const std::vector<OutTransfer>& OutTransfers() const { return outTransfers_; }
    const std::vector<ControlCall>& ControlCalls() const { return controlCalls_; }
    const std::vector<uint8_t>& HaltsCleared() const { return haltsCleared_; }
    // Everything the host did against the protocol, as sentences; empty for a sound host.
    const std::vector<std::string>& Violations() const { return violations_; }
    int RepliesSent() const { return repliesSent_; }

  private:
    void Pump();  // a ready reply of the meter into the Bulk-IN FIFO, when it was asked for
    void Violation(std::string text) { violations_.push_back(std::move(text)); }
    bool Endless(
        bool takesTime);  // one more transfer of a device that never stops; false once it gave up
    void Queue(const std::vector<uint8_t>& transfer);  // as packets into the FIFO

    std::shared_ptr<VirtualMeter> meter_;
    UsbtmcQuirks quirks_;
    uint64_t generation_;
    int connection_;

    struct Request {
        uint8_t tag;
        uint32_t maxSize;
    };
    std::optional<Request> request_;         // REQUEST_DEV_DEP_MSG_IN waiting for its reply
    std::optional<uint8_t> lateTag_;         // aborted request whose reply goes out anyway
    std::deque<std::vector<uint8_t>> fifo_;  // Bulk-IN packets queued
    uint8_t fifoTag_ = 0;                    // bTag of the transfer in the FIFO
    std::string message_;                    // DEV_DEP_MSG_OUT bytes until EOM
    uint8_t lastOutTag_ = 0;
    int outCount_ = 0;
    int repliesSent_ = 0;
    int emptyRepliesSent_ = 0;
    int endlessSent_ = 0;
    bool paced_ = false;                 // the FIFO holds a packet of a device that never stops
    std::vector<uint8_t> lateTransfer_;  // the late reply a repeating device sends again
    bool abortBacklog_ = false;          // packets to queue at the next CHECK_ABORT_BULK_IN

    std::vector<OutTransfer> outTransfers_;
    std::vector<ControlCall> controlCalls_;
    std::vector<uint8_t> haltsCleared_;
    std::vector<std::string> violations_;
};

// A device model behind the BulkPipe interface, on CurrentClock() time: a call that would
// wait sleeps on the clock instead.
class ModelPipe final : public BulkPipe {
  public:
    explicit ModelPipe(std::shared_ptr<UsbtmcDevice> device) : device_(std::move(device)) {}

    ViStatus Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) override;
    ViStatus In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) override;
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                       uint8_t* data, uint16_t length, size_t* received,
                       uint32_t timeoutMs) override;
    ViStatus ClearHalt(Endpoint endpoint) override;

    uint8_t InterfaceNumber() const override { return UsbtmcDevice::kInterface; }
    uint8_t BulkOutAddress() const override { return UsbtmcDevice::kBulkOut; }
    uint8_t BulkInAddress() const override { return UsbtmcDevice::kBulkIn; }
    size_t InPacketSize() const override { return device_->PacketSize(); }

  private:
    std::shared_ptr<UsbtmcDevice> device_;
};
