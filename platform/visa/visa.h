#pragma once
// The VISA-shaped I/O layer: the calls and values the program uses to reach an instrument,
// with the numbers of the VISA standard. Which instruments exist is up to a backend (virtual
// meter, USBTMC over usbfs, a system VISA library), chosen by configuration.
#include <cstdint>

using ViStatus = int32_t;
using ViSession = uint32_t;
using ViObject = ViSession;
using ViFindList = ViSession;
using ViUInt32 = uint32_t;
using ViInt32 = int32_t;
using ViAttr = uint32_t;
using ViAttrState = uint64_t;
using ViAccessMode = uint32_t;
using ViChar = char;
using ViByte = unsigned char;
using ViPSession = ViSession*;
using ViPFindList = ViFindList*;
using ViPUInt32 = ViUInt32*;
using ViBuf = const ViByte*;
using ViPBuf = ViByte*;
using ViRsrc = const char*;
using ViString = const char*;
using ViKeyId = const char*;

constexpr ViStatus VI_SUCCESS = 0;
constexpr ViStatus VI_SUCCESS_MAX_CNT = 0x3FFF0006;
constexpr ViStatus VI_ERROR_SYSTEM_ERROR = static_cast<ViStatus>(0xBFFF0000);
constexpr ViStatus VI_ERROR_INV_OBJECT = static_cast<ViStatus>(0xBFFF000E);
constexpr ViStatus VI_ERROR_RSRC_LOCKED = static_cast<ViStatus>(0xBFFF000F);
constexpr ViStatus VI_ERROR_INV_EXPR = static_cast<ViStatus>(0xBFFF0010);
constexpr ViStatus VI_ERROR_RSRC_NFOUND = static_cast<ViStatus>(0xBFFF0011);
constexpr ViStatus VI_ERROR_INV_RSRC_NAME = static_cast<ViStatus>(0xBFFF0012);
constexpr ViStatus VI_ERROR_TMO = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus VI_ERROR_RSRC_BUSY = static_cast<ViStatus>(0xBFFF0072);
constexpr ViStatus VI_ERROR_NSUP_ATTR = static_cast<ViStatus>(0xBFFF001D);
constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = static_cast<ViStatus>(0xBFFF001E);
constexpr ViStatus VI_ERROR_INV_LOCK_TYPE = static_cast<ViStatus>(0xBFFF0020);
constexpr ViStatus VI_ERROR_SESN_NLOCKED = static_cast<ViStatus>(0xBFFF009C);
constexpr ViStatus VI_ERROR_IO = static_cast<ViStatus>(0xBFFF003E);
constexpr ViStatus VI_ERROR_INV_SETUP = static_cast<ViStatus>(0xBFFF003A);
constexpr ViStatus VI_ERROR_ALLOC = static_cast<ViStatus>(0xBFFF003C);
constexpr ViStatus VI_ERROR_CONN_LOST = static_cast<ViStatus>(0xBFFF00A6);

constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001A;
constexpr ViAccessMode VI_NO_LOCK = 0;
constexpr ViAccessMode VI_EXCLUSIVE_LOCK = 1;
constexpr ViUInt32 VI_TMO_IMMEDIATE = 0;
constexpr ViUInt32 VI_TMO_INFINITE = 0xFFFFFFFFu;
constexpr ViSession VI_NULL = 0;
constexpr int VI_FIND_BUFLEN = 256;

ViStatus viOpenDefaultRM(ViPSession rm);
ViStatus viFindRsrc(ViSession rm, ViString expr, ViPFindList list, ViPUInt32 count,
                    ViChar desc[VI_FIND_BUFLEN]);
// The next match of a find list: VI_ERROR_RSRC_NFOUND once every match has been handed out.
ViStatus viFindNext(ViFindList list, ViChar desc[VI_FIND_BUFLEN]);
ViStatus viOpen(ViSession rm, ViRsrc name, ViAccessMode mode, ViUInt32 openTimeout,
                ViPSession instr);
ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value);
ViStatus viLock(ViSession instr, ViAccessMode lockType, ViUInt32 timeout, ViKeyId requestedKey,
                ViChar accessKey[]);
ViStatus viWrite(ViSession instr, ViBuf buffer, ViUInt32 count, ViPUInt32 written);
ViStatus viRead(ViSession instr, ViPBuf buffer, ViUInt32 count, ViPUInt32 received);
ViStatus viUnlock(ViSession instr);
ViStatus viClose(ViObject object);

namespace visa {

// Beyond VISA: viWrite() of `message`, then viRead() of its answer, in one call, so that a USB
// instrument gets the request for the answer queued right behind the message instead of after
// it has gone out. Statuses and counts are the two calls': *writeStatus and *written
// viWrite()'s, the return and *received viRead()'s.
ViStatus WriteThenRead(ViSession instr, ViBuf message, ViUInt32 count, ViPUInt32 written,
                       ViStatus* writeStatus, ViPBuf buffer, ViUInt32 capacity, ViPUInt32 received);

}  // namespace visa
