#include "link/reply_read.h"

#include "link/instrument_session.h"
#include "state/updater_state.h"

namespace {

// Enough for any reply a meter could mean; a device that keeps talking past it is cut off
// there, and its next read sees the rest as the stale bytes they are.
constexpr int kMaxDropReads = 1000;

}  // namespace

void ReadWholeReply(unsigned char* buffer) {
    g_viStatus = viRead(g_instr, buffer, kMaxReply, &g_ioCount);
    ViStatus rest = g_viStatus;
    unsigned char dropped[kMaxReply];
    for (int reads = 0; rest == VI_SUCCESS_MAX_CNT && reads < kMaxDropReads; ++reads) {
        ViUInt32 count = 0;
        rest = viRead(g_instr, dropped, kMaxReply, &count);
    }
}
