#pragma once
// The one process-wide record of the updater: the meter's VISA handles, what the meter said
// about itself, what was read from the chosen package, the image and reply buffers, and the
// protocol log. It sits under every layer but platform/: the link, the package code, the
// facade, the front ends and the tools read and write these fields directly, one thread at a
// time. Each field says who writes it and who reads it; no other name in the program starts
// with g_.
#include <cstdint>

#include "platform/cstring.h"
#include "platform/visa/visa.h"

constexpr int kReplyBufSize = 1000;
constexpr int kImageBufSize = 4010000;
constexpr int kBlockBufSize = 1000;
constexpr int kHeldBlockSize = 300;

// Meter link
// Written by the link on connect (link/instrument_session.cpp); read only there, by the search
// for the meter and by close.
extern ViSession g_defaultRM;
// Written by the link on connect; read by the link's reads and writes and the flash protocol.
extern ViSession g_instr;
// Written and read by the link's instrument search only.
extern ViFindList g_findList;
// The last VISA status: written by every link call; read by the link and the flash protocol.
extern ViStatus g_viStatus;
// Bytes of the last read or write: written by the link; read by the link and the flash protocol.
extern ViUInt32 g_ioCount;
// Raw replies: written by the link's reads; read by the link and the flash protocol.
extern unsigned char g_replyBuf[kReplyBufSize];
// The meter's last status word: written by the flash protocol; read by the flash protocol (the
// program bit) and the image sequencer (the erase bit).
extern uint32_t g_statusWord;
// The USB serial number of the meter this run works with: the serial field of the first
// instrument opened. From then on every connect opens only an instrument with this serial.
// Empty until a meter has been opened.
// Written by the link on the first connect, and by the facade when a front end chooses the
// meter (the window's chooser and a meter plugged in late, tessal-flash's --meter); read by
// every later connect.
extern CString g_chosenSerial;
// True when the last connect read the meter's identify reply; false when the read failed
// (silence, a dropped connection), so there is no identity or version to go by.
// Written by the link on connect; read by the update flow and tessal-flash's exit status.
extern bool g_idnAnswered;

// Images and the block stream
// Written by the package reader (LoadImage); read by the header check, the image sequencer,
// the flash protocol and the package tool.
extern unsigned char g_imageBuf[kImageBufSize];
// Written and read by the flash protocol only: the block being sent.
extern unsigned char g_blockBuf[kBlockBufSize];
// Written by the flash protocol for the image being programmed; nothing reads it back.
extern int32_t g_imageSize;
// The first block a first-block-last target takes at the end: written and read by the flash
// protocol only.
extern unsigned char g_heldBlock[kHeldBlockSize];
// Written and read by the flash protocol only, with g_heldBlock.
extern int32_t g_heldBlockLen;

// Texts
// Never written; read by the header check and the window as the empty text.
extern const CString g_emptyText;
// Written by start-up (session/meter_startup.cpp: the facade's connect and close answers) for
// both front ends; read by start-up and the update flow.
extern CString g_deviceReport;
// The protocol log: written by the link, the flash protocol, the header check and the image
// sequencer; read by the update record, the package tool (which puts it back after borrowing
// the updater's code) and the tests.
extern CString g_logText;
// Written by the link and the flash protocol (the last reply or failure line), and by the
// image sequencer; read by the facade and the package tool.
extern CString g_lastReply;
// Written by the link on connect (from the resource name), and by the package tool, which
// borrows the header check with the package's own ids and puts them back; read by the facade
// and the header check.
extern CString g_usbVid;
// Written and read as g_usbVid.
extern CString g_usbPid;
// Written by the link on connect; read by the facade (op kDescribeConnection) and the update
// flow for its record.
extern CString g_resourceName;
// Written by the link on connect (the identify reply's version field); read by the header
// check. Indexed by target mode: one text per target of link/flash_targets.h, which lies above
// this header; the link checks that the counts agree.
extern CString g_meterVersion[4];
// Written by the package reader (ReadPackageFacts); read by the facade (ops 1 to 4), the
// update flow for its record and the package tool. [1] [2] image versions, [3] VID, [4] PID.
extern CString g_packageInfo[6];
// Written by the facade (ops kMarkUpdateMode, kMarkNormalMode), and by the package tool as it
// writes g_usbVid; read by the header check.
extern CString g_meterMode;
// The identify reply of the last kConnectMeter: written by the facade; read by the facade and
// the update flow for its record.
extern CString g_idnReply;

// Puts every field back to its start value: texts empty, buffers and numbers zero.
// For tests; the program itself starts once and never resets.
void ResetUpdaterState();
