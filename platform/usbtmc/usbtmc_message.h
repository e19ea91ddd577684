#pragma once
// The USBTMC wire format: the 12-byte header in front of every bulk transfer, the class
// requests on the control pipe and their status bytes. Pure: bytes in, values out.
//
// Bulk header, little-endian:
//   [0]     MsgID: 1 DEV_DEP_MSG_OUT (host → device), 2 REQUEST_DEV_DEP_MSG_IN (host asks for
//           a reply) and, on Bulk-IN, 2 DEV_DEP_MSG_IN (the reply)
//   [1]     bTag, 1..255, a new one for every transfer the host starts
//   [2]     bTagInverse, the one's complement of bTag
//   [3]     0
//   [4..7]  TransferSize: message bytes in this transfer (OUT, IN) or the most the host
//           accepts (REQUEST), without header and without alignment bytes
//   [8]     bmTransferAttributes: bit 0 EOM (this transfer ends the message)
//   [9..11] 0 (TermChar at [9] for a REQUEST, which this host never enables)
// Header, message bytes and 0..3 zero bytes of alignment make a multiple of 4.
//
// Defined here, inline: every exchange frames two headers and reads one, and a call each
// costs as much as the work.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/little_endian.h"

namespace usbtmc {

constexpr size_t kHeaderSize = 12;

enum MsgId : uint8_t {
    kDevDepMsgOut = 1,
    kRequestDevDepMsgIn = 2,
    kDevDepMsgIn = 2,
};

constexpr uint8_t kEndOfMessage = 0x01;

struct BulkHeader {
    uint8_t msgId = 0;
    uint8_t tag = 0;
    uint32_t transferSize = 0;
    uint8_t attributes = 0;
    bool EndOfMessage() const { return (attributes & kEndOfMessage) != 0; }
};

// Writes the 12 header bytes for `header` to `out` (tag inverse and reserved bytes filled in).
inline void EncodeHeader(const BulkHeader& header, uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    out[0] = header.msgId;
    out[1] = header.tag;
    out[2] = static_cast<uint8_t>(~header.tag);
    little_endian::Write(out + 4, header.transferSize);
    out[8] = header.attributes;
}

// The header at the start of `bytes`, or nullopt when there are fewer than 12 bytes or the
// tag and its inverse disagree.
inline std::optional<BulkHeader> DecodeHeader(const uint8_t* bytes, size_t count) {
    if (count < kHeaderSize) return std::nullopt;
    if (static_cast<uint8_t>(~bytes[1]) != bytes[2]) return std::nullopt;
    BulkHeader header;
    header.msgId = bytes[0];
    header.tag = bytes[1];
    header.transferSize = little_endian::Read(bytes + 4);
    header.attributes = bytes[8];
    return header;
}

constexpr size_t PaddedLength(size_t count) {
    return (count + 3) & ~static_cast<size_t>(3);
}

// Writes one DEV_DEP_MSG_OUT transfer to `out`: header and message bytes padded with zeros to
// a multiple of 4. `out` holds at least DevDepMsgOutLength(count) bytes; returns that length.
// The framing works in buffers its caller owns, so a transfer costs no allocation.
constexpr size_t DevDepMsgOutLength(size_t count) {
    return PaddedLength(kHeaderSize + count);
}
inline size_t DevDepMsgOut(uint8_t tag, const uint8_t* bytes, uint32_t count, bool eom,
                           uint8_t* out) {
    EncodeHeader({kDevDepMsgOut, tag, count, eom ? kEndOfMessage : uint8_t{0}}, out);
    if (count > 0) std::memcpy(out + kHeaderSize, bytes, count);
    size_t length = DevDepMsgOutLength(count);
    std::memset(out + kHeaderSize + count, 0, length - kHeaderSize - count);
    return length;
}

// Writes a REQUEST_DEV_DEP_MSG_IN transfer asking for at most `maxSize` message bytes to the
// kHeaderSize bytes at `out`.
inline void RequestDevDepMsgIn(uint8_t tag, uint32_t maxSize, uint8_t* out) {
    EncodeHeader({kRequestDevDepMsgIn, tag, maxSize, 0}, out);
}

// Class requests (bRequest) and the recipients they go to.
enum Request : uint8_t {
    kInitiateAbortBulkOut = 1,
    kCheckAbortBulkOutStatus = 2,
    kInitiateAbortBulkIn = 3,
    kCheckAbortBulkInStatus = 4,
    kInitiateClear = 5,
    kCheckClearStatus = 6,
    kGetCapabilities = 7,
};

constexpr uint8_t kToHostClassInterface = 0xA1;  // device-to-host, class, interface
constexpr uint8_t kToHostClassEndpoint = 0xA2;   // device-to-host, class, endpoint

// Reply lengths of the requests this host makes.
constexpr uint16_t kInitiateReplyLength = 2;  // status, bTag (abort) / status (clear: 1)
constexpr uint16_t kInitiateClearReplyLength = 1;
constexpr uint16_t kCheckAbortReplyLength = 8;  // status, flags, 2 reserved, 4-byte count
constexpr uint16_t kCheckClearReplyLength = 2;  // status, flags

// USBTMC_status values, the first byte of every class request's reply.
enum Status : uint8_t {
    kStatusSuccess = 0x01,
    kStatusPending = 0x02,
    kStatusFailed = 0x80,
    kStatusTransferNotInProgress = 0x81,
};

// Flag bit of CHECK_ABORT_BULK_IN_STATUS and CHECK_CLEAR_STATUS: data is still waiting on
// Bulk-IN, the host must read it before asking again.
constexpr uint8_t kBulkInFifoNotEmpty = 0x01;

// The interface that makes a device a USBTMC instrument.
constexpr uint8_t kInterfaceClass = 0xFE;     // application specific
constexpr uint8_t kInterfaceSubClass = 0x03;  // test and measurement
constexpr bool IsUsbtmcProtocol(uint8_t protocol) {
    return protocol == 0 || protocol == 1;
}

}  // namespace usbtmc
