#pragma once
// Reading one whole reply of the meter on the open connection (g_instr).
#include "platform/visa/visa.h"

// Reads at most kMaxReply bytes into `buffer`: the status goes to g_viStatus, the count to
// g_ioCount, as for one viRead. A reply longer than that (VI_SUCCESS_MAX_CNT) is cut there and
// the rest of its message is read and dropped, so the next query reads its own answer and
// never the tail of this one.
void ReadWholeReply(unsigned char* buffer);
