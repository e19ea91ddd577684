#include "link/reply_read.h"

#include "link/instrument_session.h"
#include "state/updater_state.h"

namespace {

// Enough for any reply a meter could mean; a device that keeps talking past it is cut off
// there. Over USB the next paired exchange (SendAndReadWholeReply) still drops what is left
// before its message goes out; a plain read (ReadWholeReply), and any read on the other
// backends, sees it as the stale bytes they are.
constexpr int kMaxDropReads = 1000;

// The rest of a reply that did not fit kMaxReply bytes (g_viStatus VI_SUCCESS_MAX_CNT) is
// read and dropped.
void DropRestOfReply() {
    ViStatus rest = g_viStatus;
    unsigned char dropped[kMaxReply];
    for (int reads = 0; rest == VI_SUCCESS_MAX_CNT && reads < kMaxDropReads; ++reads) {
        ViUInt32 count = 0;
        rest = viRead(g_instr, dropped, kMaxReply, &count);
    }
}

}  // namespace

void ReadWholeReply(unsigned char* buffer) {
    g_viStatus = viRead(g_instr, buffer, kMaxReply, &g_ioCount);
    DropRestOfReply();
}

void SendAndReadWholeReply(const unsigned char* message, ViUInt32 count, unsigned char* buffer) {
    // As with viWrite() before a read, the write's own status is not looked at: a message that
    // did not go out shows as a read that got no answer.
    g_viStatus = visa::WriteThenRead(g_instr, message, count, nullptr, nullptr, buffer, kMaxReply,
                                     &g_ioCount);
    DropRestOfReply();
}
