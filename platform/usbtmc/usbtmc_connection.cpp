#include "platform/usbtmc/usbtmc_connection.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/clock.h"
#include "platform/usbtmc/usbtmc_message.h"

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// Bulk-IN reads after the first packet take at most this much at a time.
constexpr size_t kReadChunk = 16384;

size_t RoundUp(size_t count, size_t unit) {
    return (count + unit - 1) / unit * unit;
}

}  // namespace

UsbtmcConnection::UsbtmcConnection(std::unique_ptr<BulkPipe> pipe, UsbtmcOptions options)
    : pipe_(std::move(pipe)),
      options_(options),
      out_(usbtmc::DevDepMsgOutLength(options_.maxOutPayload)),
      in_(RoundUp(kReadChunk, pipe_->InPacketSize())) {
    pending_.reserve(in_.size());
}

uint8_t UsbtmcConnection::NextTag() {
    lastTag_ = static_cast<uint8_t>(lastTag_ % 255 + 1);
    return lastTag_;
}

uint32_t UsbtmcConnection::Deadline::Remaining() {
    if (timeoutMs_ == VI_TMO_INFINITE) return BulkPipe::kNoTimeout;
    if (!fixed_) {
        fixed_ = true;
        at_ = CurrentClock().NowMs() + timeoutMs_;
        return std::min<uint32_t>(timeoutMs_, BulkPipe::kNoTimeout - 1);
    }
    return UsbtmcConnection::Remaining(at_);
}

uint64_t UsbtmcConnection::Deadline::At() {
    if (timeoutMs_ == VI_TMO_INFINITE) return kNever;
    if (!fixed_) Remaining();
    return at_;
}

uint32_t UsbtmcConnection::Remaining(uint64_t budget) {
    if (budget == kNever) return BulkPipe::kNoTimeout;
    uint64_t now = CurrentClock().NowMs();
    if (now >= budget) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(budget - now, BulkPipe::kNoTimeout - 1));
}

ViStatus UsbtmcConnection::Note(ViStatus status) {
    if (status == VI_ERROR_CONN_LOST) lost_ = true;
    return status;
}

ViStatus UsbtmcConnection::Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                                 ViUInt32 timeoutMs) {
    *written = 0;
    if (lost_) return VI_ERROR_CONN_LOST;
    Deadline deadline(timeoutMs);
    uint32_t offset = 0;
    do {
        uint32_t chunk = std::min(count - offset, options_.maxOutPayload);
        bool last = offset + chunk == count;
        uint8_t tag = NextTag();
        size_t length = usbtmc::DevDepMsgOut(tag, bytes + offset, chunk, last, out_.data());
        size_t sent = 0;
        ViStatus status = Note(pipe_->Out(out_.data(), length, &sent, deadline.Remaining()));
        if (status == VI_SUCCESS && sent != length) status = VI_ERROR_IO;
        if (status != VI_SUCCESS) {
            if (status != VI_ERROR_CONN_LOST) AbortBulkOut(tag);
            return status;
        }
        offset += chunk;
        *written = offset;
    } while (offset < count);
    return VI_SUCCESS;
}

ViStatus UsbtmcConnection::Read(ViByte* buffer, ViUInt32 count, ViUInt32* received,
                                ViUInt32 timeoutMs) {
    *received = 0;
    if (lost_) return VI_ERROR_CONN_LOST;
    Deadline deadline(timeoutMs);
    return ReadMessage(buffer, count, received, deadline, nullptr);
}

ViStatus UsbtmcConnection::WriteThenRead(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                                         ViStatus* writeStatus, ViByte* buffer, ViUInt32 capacity,
                                         ViUInt32* received, ViUInt32 timeoutMs) {
    *written = 0;
    *received = 0;
    Deadline deadline(timeoutMs);
    // The answer read here must be this message's from its first byte, not the rest of an
    // earlier one.
    if (!lost_ && answerUnfinished_) {
        ViStatus dropped = DropRestOfAnswer(deadline);
        if (dropped != VI_SUCCESS) {
            *writeStatus = dropped;
            return dropped;
        }
    }
    // Only a message of one transfer has its read start with a request that can follow it at
    // once.
    if (lost_ || count > options_.maxOutPayload || capacity == 0)
        return InstrumentConnection::WriteThenRead(bytes, count, written, writeStatus, buffer,
                                                   capacity, received, deadline.Remaining());
    const uint8_t tag = NextTag();
    Lead lead{usbtmc::DevDepMsgOut(tag, bytes, count, true, out_.data()), tag, VI_SUCCESS};
    ViStatus status = ReadMessage(buffer, capacity, received, deadline, &lead);
    *writeStatus = lead.status;
    if (lead.status == VI_SUCCESS) *written = count;
    return status;
}

// What is left of an answer read only in part, at hand and still in the device, read to the
// end of its message and dropped. Before the message that follows goes out: after it, a device
// that drops an unread answer on a new command could not be told from one that still sends it.
ViStatus UsbtmcConnection::DropRestOfAnswer(Deadline& deadline) {
    ViStatus status = VI_SUCCESS_MAX_CNT;
    while (status == VI_SUCCESS_MAX_CNT) {
        // A device that never ends its message can't hold the call past its time; what is
        // left of it stays for the next call to drop.
        if (deadline.Remaining() == 0) return VI_ERROR_TMO;
        ViByte scrap[256];
        ViUInt32 got = 0;
        status = ReadMessage(scrap, sizeof scrap, &got, deadline, nullptr);
    }
    return status;
}

ViStatus UsbtmcConnection::ReadMessage(ViByte* buffer, ViUInt32 count, ViUInt32* received,
                                       Deadline& deadline, Lead* lead) {
    answerUnfinished_ = false;
    uint32_t emptyInARow = 0;
    for (;;) {
        // Message bytes mostly go straight to the caller: then nothing is pending here.
        if (!pending_.empty()) TakePending(buffer, count, received);
        if (pending_.empty() && messageEnded_) {
            messageEnded_ = false;
            return VI_SUCCESS;
        }
        if (*received == count) {
            answerUnfinished_ = true;
            return VI_SUCCESS_MAX_CNT;
        }
        bool empty = false;
        ViStatus status = ReceiveTransfer(deadline, &empty, std::exchange(lead, nullptr),
                                          Sink{buffer, count, received});
        if (status == VI_SUCCESS && empty) {
            // Nothing to say yet: no transfer is left in progress, so there is nothing to
            // abort once the time is up.
            uint32_t left = deadline.Remaining();
            if (left == 0)
                status = VI_ERROR_TMO;
            else if (uint64_t waitUs =
                         std::min<uint64_t>(EmptyReplyWaitUs(emptyInARow++), uint64_t{left} * 1000))
                CurrentClock().SleepUs(static_cast<uint32_t>(waitUs));
        } else if (status == VI_SUCCESS) {
            emptyInARow = 0;
        }
        if (status != VI_SUCCESS) {
            // What arrived of an abandoned message goes to the caller; the rest is gone.
            TakePending(buffer, count, received);
            pending_.clear();
            pendingStart_ = 0;
            messageEnded_ = false;
            return status;
        }
    }
}

void UsbtmcConnection::TakePending(ViByte* buffer, ViUInt32 count, ViUInt32* received) {
    size_t take = std::min<size_t>(pending_.size() - pendingStart_, count - *received);
    if (take > 0) std::memcpy(buffer + *received, pending_.data() + pendingStart_, take);
    pendingStart_ += take;
    *received += static_cast<ViUInt32>(take);
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    }
}

// A device that answers a request before it has anything to say sends an empty transfer.
// Asking again at once costs the least when the answer is nearly there. A device that takes
// its time over each block (a millisecond or so to program it) is then asked every tenth of
// a millisecond, so its answer waits no longer than that; one that stays empty past that is
// asked less and less often, so a slow device is not flooded with requests.
uint32_t UsbtmcConnection::EmptyReplyWaitUs(uint32_t emptyInARow) const {
    constexpr uint32_t kAtOnce = 2, kStepUs = 100, kSteps = 20;
    if (emptyInARow < kAtOnce) return 0;
    if (emptyInARow < kAtOnce + kSteps) return kStepUs;
    uint32_t shift = std::min<uint32_t>(emptyInARow - kAtOnce - kSteps + 1, 20);
    return static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{kStepUs} << shift, uint64_t{options_.pollIntervalMs} * 1000));
}

// One REQUEST_DEV_DEP_MSG_IN and the DEV_DEP_MSG_IN transfer that answers it, appended to
// pending_. *empty tells a transfer without message bytes that does not end the message.
// The request and the read of its answer go to the bus together, behind `lead` when there is
// one. A lead that does not go out whole is aborted as Write() aborts it.
ViStatus UsbtmcConnection::ReceiveTransfer(Deadline& deadline, bool* empty, Lead* lead,
                                           const Sink& sink) {
    *empty = false;
    uint8_t tag = NextTag();
    abandoned_.reset(tag);
    uint8_t request[usbtmc::kHeaderSize];
    usbtmc::RequestDevDepMsgIn(tag, options_.maxInRequest, request);
    const size_t packetSize = pipe_->InPacketSize();
    BulkPipe::OutTransfer outs[BulkPipe::kMaxOuts];
    size_t got = 0;
    ViStatus status;
    for (;;) {
        size_t outCount = 0;
        if (lead) outs[outCount++] = {out_.data(), lead->length};
        outs[outCount++] = {request, sizeof request};
        status = Note(
            pipe_->OutsThenIn(outs, outCount, in_.data(), packetSize, &got, deadline.Remaining()));
        if (!lead || outs[0].sent == outs[0].count) break;
        lead->status = status == VI_SUCCESS ? VI_ERROR_IO : status;
        if (lead->status != VI_ERROR_CONN_LOST) AbortBulkOut(lead->tag);
        if (lost_) return VI_ERROR_CONN_LOST;
        // The request never left: it goes now on its own, as the read after the failed write
        // would send it.
        lead = nullptr;
    }
    const size_t sent = outs[lead ? 1 : 0].sent;
    if (sent != sizeof request) {
        if (status == VI_SUCCESS) status = VI_ERROR_IO;
        if (status != VI_ERROR_CONN_LOST) AbortBulkOut(tag);
        return status;
    }
    status = AfterIn(status);

    for (;;) {
        if (status == VI_ERROR_TMO) AbortBulkIn(tag);
        if (status != VI_SUCCESS) {
            abandoned_.set(tag);  // whatever still comes for it is not an answer any more
            return status;
        }
        if (got > 0) {
            std::optional<usbtmc::BulkHeader> header = usbtmc::DecodeHeader(in_.data(), got);
            if (!header || header->msgId != usbtmc::kDevDepMsgIn ||
                header->transferSize > options_.maxInRequest)
                return ProtocolError(tag, deadline);
            bool stale = header->tag != tag;
            if (stale && !abandoned_.test(header->tag)) return ProtocolError(tag, deadline);

            // The transfer ends at a short packet or with its TransferSize; alignment bytes
            // and anything past the size are not message bytes. A late answer to a request
            // we gave up on is read to its end and dropped.
            const size_t size = header->transferSize;
            size_t taken = std::min(got, usbtmc::kHeaderSize + size) - usbtmc::kHeaderSize;
            if (!stale) Keep(sink, in_.data() + usbtmc::kHeaderSize, taken);
            bool ended = got < packetSize;
            while (!ended && taken < size) {
                size_t need = size - taken;
                size_t capacity = std::min(RoundUp(need, packetSize), in_.size());
                status = ReadIn(in_.data(), capacity, &got, deadline);
                size_t use = std::min(got, need);
                if (!stale) Keep(sink, in_.data(), use);
                taken += use;
                if (status != VI_SUCCESS) {
                    if (status == VI_ERROR_TMO) AbortBulkIn(tag);
                    abandoned_.set(tag);  // what did arrive stays in pending_
                    return status;
                }
                ended = got < capacity;
            }
            if (!stale) {
                messageEnded_ = header->EndOfMessage();
                *empty = taken == 0 && !messageEnded_;
                return VI_SUCCESS;
            }
        }
        // A zero-length packet that ended an earlier transfer, or a stale answer: the
        // answer to this request may still come, but never after the read's deadline, so a
        // device that keeps sending such things cannot hold the read.
        if (deadline.Remaining() == 0) {
            status = VI_ERROR_TMO;
            continue;
        }
        status = ReadIn(in_.data(), packetSize, &got, deadline);
    }
}

void UsbtmcConnection::Keep(const Sink& sink, const uint8_t* bytes, size_t count) {
    if (pending_.empty()) {
        size_t direct = std::min<size_t>(count, sink.count - *sink.received);
        if (direct > 0) std::memcpy(sink.buffer + *sink.received, bytes, direct);
        *sink.received += static_cast<ViUInt32>(direct);
        bytes += direct;
        count -= direct;
    }
    if (count > 0) pending_.insert(pending_.end(), bytes, bytes + count);
}

ViStatus UsbtmcConnection::ReadIn(uint8_t* buffer, size_t capacity, size_t* received,
                                  Deadline& deadline) {
    *received = 0;
    return AfterIn(Note(pipe_->In(buffer, capacity, received, deadline.Remaining())));
}

ViStatus UsbtmcConnection::AfterIn(ViStatus status) {
    if (status != VI_SUCCESS && status != VI_ERROR_TMO && status != VI_ERROR_CONN_LOST)
        pipe_->ClearHalt(
            BulkPipe::Endpoint::kBulkIn);  // a stalled Bulk-IN stays stalled until cleared
    return status;
}

ViStatus UsbtmcConnection::ProtocolError(uint8_t tag, Deadline& deadline) {
    abandoned_.set(tag);
    uint64_t budget = CurrentClock().NowMs() + options_.abortBudgetMs;
    DrainBulkIn(std::min(deadline.At(), budget));
    return lost_ ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
}

ViStatus UsbtmcConnection::Control(uint8_t requestType, uint8_t request, uint16_t value,
                                   uint16_t index, uint8_t* reply, uint16_t length,
                                   uint64_t budget) {
    std::memset(reply, 0, length);
    size_t got = 0;
    uint32_t timeout = std::min(options_.controlTimeoutMs, Remaining(budget));
    ViStatus status =
        Note(pipe_->ControlIn(requestType, request, value, index, reply, length, &got, timeout));
    if (status == VI_SUCCESS && got < 1) status = VI_ERROR_IO;
    return status;
}

void UsbtmcConnection::AbortBulkOut(uint8_t tag) {
    uint64_t budget = CurrentClock().NowMs() + options_.abortBudgetMs;
    uint8_t reply[usbtmc::kInitiateReplyLength];
    ViStatus status = Control(usbtmc::kToHostClassEndpoint, usbtmc::kInitiateAbortBulkOut, tag,
                              pipe_->BulkOutAddress(), reply, sizeof reply, budget);
    if (lost_) return;
    if (status == VI_SUCCESS && reply[0] == usbtmc::kStatusSuccess)
        AwaitCompletion(usbtmc::kToHostClassEndpoint, usbtmc::kCheckAbortBulkOutStatus,
                        pipe_->BulkOutAddress(), usbtmc::kCheckAbortReplyLength, budget);
    if (!lost_) Note(pipe_->ClearHalt(BulkPipe::Endpoint::kBulkOut));
}

void UsbtmcConnection::AbortBulkIn(uint8_t tag) {
    abandoned_.set(tag);
    uint64_t budget = CurrentClock().NowMs() + options_.abortBudgetMs;
    uint8_t reply[usbtmc::kInitiateReplyLength];
    ViStatus status = Control(usbtmc::kToHostClassEndpoint, usbtmc::kInitiateAbortBulkIn, tag,
                              pipe_->BulkInAddress(), reply, sizeof reply, budget);
    // Anything but SUCCESS: nothing of that transfer is queued on the device.
    if (status != VI_SUCCESS || reply[0] != usbtmc::kStatusSuccess) return;
    DrainBulkIn(budget);
    AwaitCompletion(usbtmc::kToHostClassEndpoint, usbtmc::kCheckAbortBulkInStatus,
                    pipe_->BulkInAddress(), usbtmc::kCheckAbortReplyLength, budget);
}

void UsbtmcConnection::AwaitCompletion(uint8_t requestType, uint8_t request, uint16_t index,
                                       uint16_t length, uint64_t budget) {
    uint8_t reply[usbtmc::kCheckAbortReplyLength];
    while (!lost_ && CurrentClock().NowMs() < budget) {
        if (Control(requestType, request, 0, index, reply, length, budget) != VI_SUCCESS) return;
        if (reply[0] != usbtmc::kStatusPending) return;
        if (length > 1 && (reply[1] & usbtmc::kBulkInFifoNotEmpty))
            DrainBulkIn(budget);
        else
            CurrentClock().SleepMs(options_.pollIntervalMs);
    }
}

// Reads Bulk-IN until a short packet says the device has nothing more queued.
void UsbtmcConnection::DrainBulkIn(uint64_t budget) {
    while (!lost_) {
        uint32_t timeout = std::min(options_.drainTimeoutMs, Remaining(budget));
        size_t got = 0;
        if (Note(pipe_->In(in_.data(), in_.size(), &got, timeout)) != VI_SUCCESS) return;
        if (got < in_.size() || timeout == 0) return;
    }
}

ViStatus UsbtmcConnection::Clear() {
    if (lost_) return VI_ERROR_CONN_LOST;
    pending_.clear();
    pendingStart_ = 0;
    messageEnded_ = false;
    uint64_t budget = CurrentClock().NowMs() + options_.abortBudgetMs;
    uint8_t reply[usbtmc::kInitiateClearReplyLength];
    ViStatus status = Control(usbtmc::kToHostClassInterface, usbtmc::kInitiateClear, 0,
                              pipe_->InterfaceNumber(), reply, sizeof reply, budget);
    if (lost_) return VI_ERROR_CONN_LOST;
    if (status == VI_SUCCESS && reply[0] == usbtmc::kStatusSuccess) {
        AwaitCompletion(usbtmc::kToHostClassInterface, usbtmc::kCheckClearStatus,
                        pipe_->InterfaceNumber(), usbtmc::kCheckClearReplyLength, budget);
        if (!lost_) Note(pipe_->ClearHalt(BulkPipe::Endpoint::kBulkOut));
    } else {
        Note(pipe_->ClearHalt(BulkPipe::Endpoint::kBulkOut));
        if (!lost_) Note(pipe_->ClearHalt(BulkPipe::Endpoint::kBulkIn));
    }
    return lost_ ? VI_ERROR_CONN_LOST : VI_SUCCESS;
}
