/*
 * Models the meter's USBTMC side of the bus. Bulk-OUT transfers are parsed and checked against the
 * framing rules, each breach is logged as a violation, and complete messages go to the
 * VirtualMeter. Pump turns the meter's outbox replies into DEV_DEP_MSG_IN transfers, but only for
 * a pending REQUEST_DEV_DEP_MSG_IN or an aborted request still owed its late reply. It splits them
 * into packets in a FIFO, and BulkIn drains whole transfers from that FIFO. Control serves the
 * clear and abort class requests by resetting that shared state, and ModelPipe maps all of this
 * onto BulkPipe statuses, with waits passing on CurrentClock().
 */
#include "tests/support/usbtmc_device.h"

#include <algorithm>

#include "platform/clock.h"

namespace {

// USBTMC numbers, written out here on purpose rather than taken from the code under test.
constexpr uint8_t kMsgOut = 1, kMsgRequestIn = 2, kMsgIn = 2;
constexpr uint8_t kAbortOut = 1, kCheckAbortOut = 2, kAbortIn = 3, kCheckAbortIn = 4, kClear = 5,
                  kCheckClear = 6, kGetCapabilities = 7;
constexpr uint8_t kSuccess = 0x01, kPending = 0x02, kFailed = 0x80;

// Reads a little-endian 32-bit field. The top byte is cast first because a uint8_t promotes to
// int, and shifting a byte of 0x80 or more left by 24 would not fit in an int.
uint32_t Le32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Zero-pads or cuts a class-request reply to the wLength the host asked for, so the host always
// gets exactly `length` bytes.
std::vector<uint8_t> Sized(std::vector<uint8_t> reply, uint16_t length) {
    reply.resize(length, 0);
    return reply;
}

}  // namespace

// generation_ and connection_ read meter_ after it was moved into. This works only because meter_
// is declared before them, so it is initialized first.
UsbtmcDevice::UsbtmcDevice(std::shared_ptr<VirtualMeter> meter, UsbtmcQuirks quirks)
    : meter_(std::move(meter)),
      quirks_(quirks),
      generation_(meter_->Generation()),
      connection_(meter_->Connect()) {}

// True once the meter was re-enumerated (its generation moved on) or has left the bus. Every
// ModelPipe call checks this first.
bool UsbtmcDevice::Gone() const {
    return meter_->Generation() != generation_ || !meter_->Present();
}

bool UsbtmcDevice::BulkOut(const uint8_t* bytes, size_t count) {
    // The post-increment numbers transfers from 0. The transfer whose number equals
    // silentOutTransfer is neither checked nor logged, and ModelPipe::Out lets its whole timeout
    // pass.
    if (outCount_++ == quirks_.silentOutTransfer) return false;
    if (count < 12) {
        Violation("Bulk-OUT transfer of " + std::to_string(count) +
                  " bytes, shorter than a header");
        return true;
    }
    // Fields are msgId, bTag, TransferSize (bytes 4..7), bmTransferAttributes and the length on
    // the bus. The payload is filled in below only for DEV_DEP_MSG_OUT.
    OutTransfer transfer{bytes[0], bytes[1], Le32(bytes + 4), bytes[8], count, {}};
    if (transfer.tag == 0) Violation("bTag 0");
    if (static_cast<uint8_t>(~bytes[1]) != bytes[2]) Violation("bTagInverse does not match bTag");
    if (bytes[3] != 0 || bytes[9] != 0 || bytes[10] != 0 || bytes[11] != 0)
        Violation("reserved header bytes not 0");
    if (count % 4 != 0) Violation("Bulk-OUT transfer not a multiple of 4 bytes");
    // The last tag is remembered even from a transfer that broke a rule, so the next transfer is
    // compared against it.
    if (transfer.tag == lastOutTag_) Violation("bTag not changed between transfers");
    lastOutTag_ = transfer.tag;

    if (transfer.msgId == kMsgOut) {
        size_t size = transfer.transferSize;
        // The transfer must be its 12-byte header plus TransferSize, rounded up to 4. For example,
        // TransferSize 5 gives (12+5+3)&~3 = 20 bytes.
        if (count != ((12 + size + 3) & ~size_t{3}))
            Violation("DEV_DEP_MSG_OUT length does not fit its TransferSize");
        // Clamped so that a TransferSize larger than what was sent never reads past `count`.
        size = std::min(size, count - 12);
        if (std::any_of(bytes + 12 + size, bytes + count, [](uint8_t b) { return b != 0; }))
            Violation("alignment bytes not 0");
        transfer.payload.assign(reinterpret_cast<const char*>(bytes + 12), size);
        message_ += transfer.payload;
        // Bit 0 is EOM. Payloads build up in message_ across transfers, and the meter receives
        // them as one message only when EOM arrives. message_ is cleared after the move because a
        // moved-from string's contents are unspecified.
        if (transfer.attributes & 1) {
            std::string message = std::move(message_);
            message_.clear();
            meter_->Receive(connection_, reinterpret_cast<const uint8_t*>(message.data()),
                            message.size());
        }
    } else if (transfer.msgId == kMsgRequestIn) {
        if (count != 12) Violation("REQUEST_DEV_DEP_MSG_IN longer than its header");
        // Bit 1 of the attributes is TermCharEnabled, which this device does not offer.
        if (transfer.attributes & 2) Violation("TermChar enabled");
        if (transfer.transferSize == 0) Violation("REQUEST_DEV_DEP_MSG_IN for 0 bytes");
        // A new request replaces any request still waiting, and Pump answers only the latest.
        request_ = Request{transfer.tag, transfer.transferSize};
    } else {
        Violation("unknown MsgID " + std::to_string(transfer.msgId));
    }
    outTransfers_.push_back(std::move(transfer));
    return true;
}

// Packets sent on their own follow each other a millisecond apart, and the host finds the
// next one there whenever it looks: the millisecond passes when it takes one. Answers to
// requests come at once.
bool UsbtmcDevice::Endless(bool takesTime) {
    // Once the limit is reached, this keeps returning false and the device sends nothing more. The
    // violation is recorded once, on the transfer that reaches the limit.
    if (endlessSent_ == kEndlessLimit) return false;
    if (++endlessSent_ == kEndlessLimit)
        Violation("host still reading after " + std::to_string(kEndlessLimit) + " transfers");
    paced_ = takesTime;
    return true;
}

void UsbtmcDevice::Queue(const std::vector<uint8_t>& transfer) {
    // Cuts the transfer into packetSize chunks. For example, 140 bytes with 64-byte packets gives
    // 64, 64 and 12. A final chunk shorter than a packet marks the end of the transfer for BulkIn.
    for (size_t at = 0; at < transfer.size(); at += quirks_.packetSize)
        fifo_.emplace_back(transfer.begin() + static_cast<std::ptrdiff_t>(at),
                           transfer.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                  transfer.size(), at + quirks_.packetSize)));
    // When the last chunk is a full packet, only a zero-length packet can end the transfer.
    // Without that quirk, BulkIn finishes such a transfer only when the host's capacity is
    // reached.
    if (transfer.size() % quirks_.packetSize == 0 && quirks_.zeroLengthPacket) fifo_.emplace_back();
}

void UsbtmcDevice::Pump() {
    // Refills only an empty FIFO, so at most one transfer is queued at a time and fifoTag_ names
    // it.
    if (!fifo_.empty() || Gone()) return;
    const uint64_t now = CurrentClock().NowMs();
    // A repeating late reply comes before everything else. It goes out again each time the FIFO
    // runs empty, one millisecond apart.
    if (!lateTransfer_.empty()) {
        if (Endless(true)) Queue(lateTransfer_);
        return;
    }
    if (request_ && quirks_.zeroLengthPackets) {
        if (Endless(true)) fifo_.emplace_back();
        return;
    }
    // With emptyReplies at -1, every request gets an empty reply at once (not paced) until the
    // endless limit. With k, only the first k requests do. Either way the request is used up.
    if (request_ && (quirks_.emptyReplies < 0 || emptyRepliesSent_ < quirks_.emptyReplies)) {
        if (quirks_.emptyReplies < 0 && !Endless(false)) return;
        ++emptyRepliesSent_;
        uint8_t tag = request_->tag;
        request_.reset();
        fifoTag_ = tag;
        Queue({kMsgIn, tag, static_cast<uint8_t>(~tag), 0, 0, 0, 0, 0, 0, 0, 0, 0});
        return;
    }
    auto& outbox = meter_->Outbox();
    // Only for a pending request with no late reply owed, and only while no reply is ready at this
    // moment.
    if (request_ && quirks_.answersEarly && !lateTag_ &&
        (outbox.empty() || outbox.front().readyAtMs > now)) {
        uint8_t tag = request_->tag;
        request_.reset();
        fifoTag_ = tag;
        Queue({kMsgIn, tag, static_cast<uint8_t>(~tag), 0, 0, 0, 0, 0, 0, 0, 0, 0});
        return;
    }
    if (outbox.empty() || outbox.front().readyAtMs > CurrentClock().NowMs()) return;
    uint8_t tag;
    uint32_t maxSize;
    const bool late = lateTag_.has_value();
    // A late reply to an aborted request comes before the current request. It has no size limit of
    // its own, hence 0xFFFFFFFF.
    if (lateTag_) {
        tag = *lateTag_;
        maxSize = 0xFFFFFFFFu;
        lateTag_.reset();
    } else if (request_) {
        tag = request_->tag;
        maxSize = request_->maxSize;
        request_.reset();
    } else {
        return;
    }
    VirtualMeter::Reply& reply = outbox.front();
    // reply.taken lets one meter reply span several transfers. For example, a 300-byte reply asked
    // for in 100-byte requests goes out as three transfers, and only the last has EOM set.
    size_t left = reply.bytes.size() - reply.taken;
    size_t size = std::min<size_t>(left, maxSize);
    if (quirks_.maxReplyPayload) size = std::min<size_t>(size, quirks_.maxReplyPayload);
    bool eom = size == left;
    // Counts only real reply transfers, not empty ones, and the quirk indices are compared against
    // this count.
    const int index = repliesSent_++;
    uint8_t inverse = static_cast<uint8_t>(~tag);
    if (index == quirks_.badTagInverseReply) inverse ^= 0x10;
    if (index == quirks_.wrongTagReply) {
        tag = static_cast<uint8_t>(tag ^ 0x5A);
        inverse = static_cast<uint8_t>(~tag);
    }
    uint32_t claimed = static_cast<uint32_t>(size);
    // Skipped for a late reply, whose maxSize of 0xFFFFFFFF would wrap to 0 when one is added.
    if (index == quirks_.oversizeReply && !late) claimed = maxSize + 1;

    std::vector<uint8_t> transfer = {kMsgIn, tag, inverse, 0};
    for (int i = 0; i < 4; ++i) transfer.push_back(static_cast<uint8_t>(claimed >> (8 * i)));
    transfer.insert(transfer.end(), {static_cast<uint8_t>(eom ? 1 : 0), 0, 0, 0});
    transfer.insert(transfer.end(), reply.bytes.begin() + static_cast<std::ptrdiff_t>(reply.taken),
                    reply.bytes.begin() + static_cast<std::ptrdiff_t>(reply.taken + size));
    // Pads with zeros to a multiple of 4 bytes. For example, a 12-byte header with 5 payload bytes
    // becomes 20 bytes.
    if (quirks_.padReplies) transfer.resize((transfer.size() + 3) & ~size_t{3}, 0);
    reply.taken += size;
    // Leaves the outbox only once fully sent, so an unfinished reply stays at the front for the
    // next request.
    if (reply.taken == reply.bytes.size()) outbox.pop_front();

    fifoTag_ = tag;
    const bool breaksOff = index == quirks_.replyBreaksOff;
    // A transfer that breaks off keeps only its first packet. If that packet is full, it goes in
    // alone with no short packet after it, so the transfer never completes unless capacity runs
    // out. A transfer shorter than a packet is queued as usual.
    if (breaksOff) transfer.resize(std::min(transfer.size(), quirks_.packetSize));
    // Copied before `transfer` is moved into the FIFO. The first branch of Pump resends this copy.
    if (late && quirks_.repeatsLateReply) lateTransfer_ = transfer;
    if (breaksOff && transfer.size() == quirks_.packetSize)
        fifo_.push_back(std::move(transfer));  // and nothing after it
    else
        Queue(transfer);
}

std::optional<uint64_t> UsbtmcDevice::BulkInReadyAt() {
    Pump();
    // Anything already queued can be had right now.
    if (!fifo_.empty()) return CurrentClock().NowMs();
    auto& outbox = meter_->Outbox();
    // Nothing is coming when no reply is waiting or nothing asked for one. Otherwise the time is
    // the front reply's ready time, never earlier than now, which ModelPipe::In relies on when it
    // subtracts.
    if (outbox.empty() || (!request_ && !lateTag_)) return std::nullopt;
    return std::max(outbox.front().readyAtMs, CurrentClock().NowMs());
}

std::optional<std::vector<uint8_t>> UsbtmcDevice::BulkIn(size_t capacity) {
    Pump();
    std::vector<uint8_t> bytes;
    size_t packets = 0;
    bool complete = false;
    // Takes packets until a short packet or exactly `capacity` bytes ends the transfer. A packet
    // that would overflow capacity stops the scan and leaves the transfer incomplete.
    for (const std::vector<uint8_t>& packet : fifo_) {
        if (bytes.size() + packet.size() > capacity) break;
        bytes.insert(bytes.end(), packet.begin(), packet.end());
        ++packets;
        if (packet.size() < quirks_.packetSize || bytes.size() == capacity) {
            complete = true;
            break;
        }
    }
    // When incomplete, the FIFO is left untouched, so a later read with more capacity can take the
    // same transfer.
    if (!complete) return std::nullopt;
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(packets));
    // Taking a paced packet lets the millisecond pass before the next endless packet is there.
    if (paced_) {
        paced_ = false;
        CurrentClock().SleepMs(1);
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> UsbtmcDevice::Control(uint8_t requestType, uint8_t request,
                                                          uint16_t value, uint16_t index,
                                                          uint16_t length) {
    std::optional<std::vector<uint8_t>> reply;
    // 0xA1 is a class request to the interface and 0xA2 a class request to an endpoint. Requests
    // not matched here leave `reply` empty, which stalls them.
    if (requestType == 0xA1 && index == kInterface) {
        if (request == kClear) {
            if (quirks_.refusesClear) {
                reply = Sized({kFailed}, length);
            } else {
                // A clear drops everything in flight: queued packets, the pending or late request,
                // the unfinished OUT message and the meter's unsent replies.
                fifo_.clear();
                request_.reset();
                lateTag_.reset();
                message_.clear();
                meter_->Outbox().clear();
                reply = Sized({kSuccess}, length);
            }
        } else if (request == kCheckClear) {
            reply = Sized({kSuccess, 0}, length);
        } else if (request == kGetCapabilities) {
            // USBTMC 1.00, no indicator pulse, no TermChar; USB488 without REN control.
            reply =
                Sized({kSuccess, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}, length);
        }
    } else if (requestType == 0xA2 && index == kBulkIn) {
        if (request == kAbortIn && quirks_.refusesAbortIn) {
            reply = Sized({kFailed, static_cast<uint8_t>(value)}, length);
        } else if (request == kAbortIn) {
            Pump();
            // The abort names its transfer by the low byte of wValue. It succeeds against the
            // queued transfer only when that transfer carries this tag.
            if (!fifo_.empty() && fifoTag_ == (value & 0xFF)) {
                // The host drains what is queued; make sure a short packet ends it.
                if (fifo_.back().size() == quirks_.packetSize) fifo_.emplace_back();
                reply = Sized({kSuccess, static_cast<uint8_t>(value)}, length);
            } else if (request_ && request_->tag == (value & 0xFF)) {
                request_.reset();
                if (quirks_.lateReplyAfterAbort)
                    lateTag_ = static_cast<uint8_t>(value);
                else if (!meter_->Outbox().empty())
                    meter_->Outbox().pop_front();  // the answer to the aborted request
                fifo_.emplace_back();  // the short packet that ends the aborted transfer
                abortBacklog_ = quirks_.queuesAfterAbortIn;
                reply = Sized({kSuccess, static_cast<uint8_t>(value)}, length);
            } else {
                reply = Sized({kFailed, static_cast<uint8_t>(value)}, length);
            }
        } else if (request == kCheckAbortIn) {
            // The backlog is queued once, at the first check that finds the FIFO empty: three full
            // packets and a short one. The check then reports pending, with a second byte of 1,
            // until the host drains them.
            if (abortBacklog_ && fifo_.empty()) {
                abortBacklog_ = false;
                for (int i = 0; i < 3; ++i) fifo_.emplace_back(quirks_.packetSize, uint8_t{0x55});
                fifo_.emplace_back(4, uint8_t{0x55});
            }
            reply = Sized(
                {fifo_.empty() ? kSuccess : kPending, static_cast<uint8_t>(fifo_.empty() ? 0 : 1)},
                length);
        }
    } else if (requestType == 0xA2 && index == kBulkOut) {
        if (request == kAbortOut) {
            // An abort of the Bulk-OUT side succeeds for the last tag seen, or when the last
            // transfer was the silent one whose tag was never read.
            bool current =
                lastOutTag_ == (value & 0xFF) || outCount_ - 1 == quirks_.silentOutTransfer;
            if (current) message_.clear();
            reply = Sized({current ? kSuccess : kFailed, static_cast<uint8_t>(value)}, length);
        } else if (request == kCheckAbortOut) {
            reply = Sized({kSuccess}, length);
        }
    }
    // Every class request is logged, with status 0 when stalled or when the reply is empty.
    controlCalls_.push_back(
        {request, value, index, reply && !reply->empty() ? (*reply)[0] : uint8_t{0}});
    return reply;
}

void UsbtmcDevice::ClearHalt(uint8_t endpoint) {
    haltsCleared_.push_back(endpoint);
}

ViStatus ModelPipe::Out(const uint8_t* bytes, size_t count, size_t* sent, uint32_t timeoutMs) {
    *sent = 0;
    if (device_->Gone()) return VI_ERROR_CONN_LOST;
    // A transfer the device does not take costs the whole timeout on the clock, as a real device
    // would.
    if (!device_->BulkOut(bytes, count)) {
        CurrentClock().SleepMs(timeoutMs);
        return VI_ERROR_TMO;
    }
    *sent = count;
    return VI_SUCCESS;
}

ViStatus ModelPipe::In(uint8_t* buffer, size_t capacity, size_t* received, uint32_t timeoutMs) {
    *received = 0;
    if (device_->Gone()) return VI_ERROR_CONN_LOST;
    Clock& clock = CurrentClock();
    uint64_t now = clock.NowMs();
    std::optional<uint64_t> ready = device_->BulkInReadyAt();
    // Waits for the data only if it comes within the timeout (kNoTimeout waits however long). The
    // subtraction is safe because BulkInReadyAt never returns a time earlier than now.
    if (ready && (timeoutMs == kNoTimeout || *ready - now <= timeoutMs)) {
        clock.SleepMs(static_cast<uint32_t>(*ready - now));
        if (std::optional<std::vector<uint8_t>> transfer = device_->BulkIn(capacity)) {
            std::copy(transfer->begin(), transfer->end(), buffer);
            *received = transfer->size();
            return VI_SUCCESS;
        }
        // The data came but did not make a whole transfer for this capacity. Only the rest of the
        // timeout is slept below. For example, ready 30 ms ahead with a 100 ms timeout leaves 70
        // ms.
        timeoutMs -= static_cast<uint32_t>(*ready - now);
    }
    clock.SleepMs(timeoutMs);
    // Gone is checked again because the meter may have left the bus while the clock ran.
    return device_->Gone() ? VI_ERROR_CONN_LOST : VI_ERROR_TMO;
}

ViStatus ModelPipe::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* data, uint16_t length, size_t* received, uint32_t) {
    *received = 0;
    if (device_->Gone()) return VI_ERROR_CONN_LOST;
    std::optional<std::vector<uint8_t>> reply =
        device_->Control(requestType, request, value, index, length);
    // A stall reaches the host as VI_ERROR_IO.
    if (!reply) return VI_ERROR_IO;
    *received = std::min<size_t>(reply->size(), length);
    std::copy_n(reply->begin(), *received, data);
    return VI_SUCCESS;
}

ViStatus ModelPipe::ClearHalt(Endpoint endpoint) {
    if (device_->Gone()) return VI_ERROR_CONN_LOST;
    device_->ClearHalt(endpoint == Endpoint::kBulkIn ? UsbtmcDevice::kBulkIn
                                                     : UsbtmcDevice::kBulkOut);
    return VI_SUCCESS;
}
