#pragma once
// The one process-wide record of the updater: the meter's VISA handles, what the meter said
// about itself, what was read from the chosen package, the image and reply buffers, and the
// protocol log. Every layer reads and writes these fields directly, on the one UI thread.
#include <cstdint>

#include "platform/cstring.h"
#include "platform/visa/visa.h"

constexpr int kReplyBufSize = 1000;
constexpr int kImageBufSize = 4010000;
constexpr int kBlockBufSize = 1000;
constexpr int kHeldBlockSize = 300;

// Meter link
extern ViSession g_defaultRM;
extern ViSession g_instr;
extern ViFindList g_findList;
extern ViStatus g_viStatus;
extern ViUInt32 g_ioCount;
extern unsigned char g_replyBuf[kReplyBufSize];
extern uint32_t g_statusWord;
// The USB serial number of the meter this run works with: the serial field of the first
// instrument opened. From then on every connect opens only an instrument with this serial.
// Empty until a meter has been opened.
extern CString g_chosenSerial;
// True when the last connect read the meter's identify reply; false when the read failed
// (silence, a dropped connection), so there is no identity or version to go by.
extern bool g_idnAnswered;

// Images and the block stream
extern unsigned char g_imageBuf[kImageBufSize];
extern unsigned char g_blockBuf[kBlockBufSize];
extern int32_t g_imageSize;
extern unsigned char g_heldBlock[kHeldBlockSize];
extern int32_t g_heldBlockLen;

// Texts
extern const CString g_emptyText;
extern CString g_deviceReport;
extern CString g_logText;
extern CString g_lastReply;
extern CString g_usbVid;
extern CString g_usbPid;
extern CString g_resourceName;
extern CString g_meterVersion[4];  // indexed by target mode
extern CString g_packageInfo[6];   // [1] [2] image versions, [3] VID, [4] PID
extern CString g_meterMode;
extern CString g_idnReply;

// Puts every field back to its start value: texts empty, buffers and numbers zero.
// For tests; the program itself starts once and never resets.
void ResetUpdaterState();
