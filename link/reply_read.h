#pragma once
// Reading one whole reply of the meter on the open connection (g_instr).
#include "platform/visa/visa.h"

// Whether a read with this status brought the reply: whole, or cut at the buffer's end. Any
// other status (a time-out, a lost connection) means the meter did not answer.
inline bool ReplyArrived(ViStatus status) {
    return status == VI_SUCCESS || status == VI_SUCCESS_MAX_CNT;
}

// Reads at most kMaxReply bytes into `buffer`: the status goes to g_viStatus, the count to
// g_ioCount, as for one viRead. A reply longer than that (VI_SUCCESS_MAX_CNT) is cut there and
// the rest of its message is read and dropped, so the next query reads its own answer and
// never the tail of this one.
void ReadWholeReply(unsigned char* buffer);

// Sends `message` and reads its whole reply as ReadWholeReply() does, in one exchange: the
// meter's link may then have the request for the reply queued right behind the message.
// g_viStatus and g_ioCount are the read's, as after viWrite() and ReadWholeReply().
void SendAndReadWholeReply(const unsigned char* message, ViUInt32 count, unsigned char* buffer);
