#pragma once
// One USBTMC instrument as a connection of the VISA-shaped layer: VISA messages framed as
// USBTMC transfers over a BulkPipe. Pure protocol; what the bus does is the pipe's business.
//
// Contract, beyond InstrumentConnection's (backend.h):
//  - Write() sends the message as DEV_DEP_MSG_OUT transfers of at most maxOutPayload bytes,
//    EOM on the last one. *written counts the message bytes of the transfers the device took.
//  - Read() asks with REQUEST_DEV_DEP_MSG_IN for at most maxInRequest bytes and takes the
//    DEV_DEP_MSG_IN transfer that answers it (same bTag); the message goes on over further
//    requests until a transfer carries EOM. What the caller's buffer can't take stays for
//    the next Read().
//  - WriteThenRead() reads its own message's answer from the first byte: the rest of an
//    answer an earlier read took only in part (VI_SUCCESS_MAX_CNT), at hand or still in the
//    device, is read to its end and dropped before the message goes out, within the call's
//    time; when that fails the message is not sent and both statuses are the failure's.
//  - A device that answers a request with an empty transfer (no bytes, no EOM) is asked
//    again at once, then every 0.1 ms for 2 ms, then after 0.2, 0.4, 0.8 ... ms (at most
//    pollIntervalMs) while it stays empty.
//  - Whatever the device sends (empty transfers, zero-length packets, stale replies), Read()
//    ends with VI_ERROR_TMO once timeoutMs has passed since the call.
//  - Every transfer gets a new bTag, 1..255, never 0.
//  - A transfer that runs out of time gives VI_ERROR_TMO, after the transfer was aborted on
//    the device (INITIATE_ABORT_BULK_OUT/IN with its bTag, CHECK_ABORT_* until done, Bulk-IN
//    drained), so the next command is not answered with what was left of the old one.
//    A reply that still turns up later for an abandoned bTag is dropped.
//  - A reply that breaks the protocol (garbled header, a bTag never asked for, more bytes
//    than asked) gives VI_ERROR_IO; the rest of it is drained.
//  - Once the pipe reports VI_ERROR_CONN_LOST, every call answers it at once.
//  - Waits between polls of the device go through CurrentClock().
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usbtmc/bulk_pipe.h"
#include "platform/visa/backend.h"

struct UsbtmcOptions {
    uint32_t maxOutPayload = 4084;     // a whole transfer then fits the usual 4096-byte buffer
    uint32_t maxInRequest = 1u << 20;  // the largest reply transfer we accept
    uint32_t controlTimeoutMs = 1000;  // each class request
    uint32_t abortBudgetMs = 2000;     // an abort or clear gives up after this long
    uint32_t pollIntervalMs = 10;      // between CHECK_* requests while the device is busy, and
                                       // the longest wait between requests answered empty
    uint32_t drainTimeoutMs = 100;     // each Bulk-IN read while draining
};

class UsbtmcConnection final : public InstrumentConnection {
  public:
    explicit UsbtmcConnection(std::unique_ptr<BulkPipe> pipe, UsbtmcOptions options = {});

    // Device clear: INITIATE_CLEAR and CHECK_CLEAR_STATUS, then the Bulk-OUT halt cleared;
    // a device that refuses the clear gets both bulk halts cleared instead. Drops whatever
    // an earlier user left in the device. VI_ERROR_CONN_LOST when the device is gone.
    ViStatus Clear();

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                   ViUInt32 timeoutMs) override;
    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override;
    // A message of one transfer goes to the bus together with the request for its answer
    // and the read of it; anything else is Write() then Read().
    ViStatus WriteThenRead(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                           ViStatus* writeStatus, ViByte* buffer, ViUInt32 capacity,
                           ViUInt32* received, ViUInt32 timeoutMs) override;

    bool Lost() const { return lost_; }

  private:
    // The end of one call's time. The clock is read when a transfer first needs its time-out,
    // which is then the call's whole time, and again only for a transfer after that: a call
    // whose exchange goes through at once reads it once.
    class Deadline {
      public:
        explicit Deadline(ViUInt32 timeoutMs) : timeoutMs_(timeoutMs) {}
        uint32_t Remaining();  // a pipe's time-out: BulkPipe::kNoTimeout for none
        uint64_t At();         // on CurrentClock(), UINT64_MAX for none

      private:
        ViUInt32 timeoutMs_;
        uint64_t at_ = 0;
        bool fixed_ = false;
    };

    uint8_t NextTag();
    // The time left until an absolute `budget` on CurrentClock().
    static uint32_t Remaining(uint64_t budget);
    ViStatus Note(ViStatus status);  // remembers a lost connection

    // A message transfer, framed in out_, that goes out right before a read's first request.
    struct Lead {
        size_t length;
        uint8_t tag;
        ViStatus status;  // what Write() would have answered for it
    };
    ViStatus ReadMessage(ViByte* buffer, ViUInt32 count, ViUInt32* received, Deadline& deadline,
                         Lead* lead);
    // The caller's buffer of a read: message bytes go straight there while nothing is pending
    // before them, and to pending_ once it is full.
    struct Sink {
        ViByte* buffer;
        ViUInt32 count;
        ViUInt32* received;
    };
    ViStatus DropRestOfAnswer(Deadline& deadline);
    // Moves pending message bytes into the caller's buffer.
    void TakePending(ViByte* buffer, ViUInt32 count, ViUInt32* received);
    ViStatus ReceiveTransfer(Deadline& deadline, bool* empty, Lead* lead, const Sink& sink);
    uint32_t EmptyReplyWaitUs(uint32_t emptyInARow) const;
    void Keep(const Sink& sink, const uint8_t* bytes, size_t count);  // message bytes
    ViStatus ReadIn(uint8_t* buffer, size_t capacity, size_t* received, Deadline& deadline);
    ViStatus AfterIn(ViStatus status);  // a failed Bulk-IN read leaves the endpoint usable
    ViStatus ProtocolError(uint8_t tag, Deadline& deadline);
    ViStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint8_t* reply, uint16_t length, uint64_t budget);
    void AbortBulkOut(uint8_t tag);
    void AbortBulkIn(uint8_t tag);
    void DrainBulkIn(uint64_t budget);
    // Polls a CHECK_* request until the device no longer answers PENDING.
    void AwaitCompletion(uint8_t requestType, uint8_t request, uint16_t index, uint16_t length,
                         uint64_t budget);

    std::unique_ptr<BulkPipe> pipe_;
    UsbtmcOptions options_;
    uint8_t lastTag_ = 0;
    std::bitset<256> abandoned_;  // bTags whose reply we gave up waiting for
    // The connection's own buffers, made once: a transfer allocates nothing.
    std::vector<uint8_t> out_;      // one DEV_DEP_MSG_OUT transfer
    std::vector<uint8_t> in_;       // Bulk-IN reads, draining included
    std::vector<uint8_t> pending_;  // message bytes received but not yet read
    size_t pendingStart_ = 0;
    bool messageEnded_ = false;      // pending_ holds the end of its message
    bool answerUnfinished_ = false;  // the last read stopped before the end of its message
    bool lost_ = false;
};
