/*
 * Defines every process-wide updater field the header declares, each starting at zero or as empty
 * text, and gives tests ResetUpdaterState to put them all back to those values between cases.
 */
#include "state/updater_state.h"

#include <cstring>

ViSession g_defaultRM = 0;
ViSession g_instr = 0;
ViFindList g_findList = 0;
ViStatus g_viStatus = 0;
ViUInt32 g_ioCount = 0;
unsigned char g_replyBuf[kReplyBufSize];
uint32_t g_statusWord = 0;
CString g_chosenSerial;
bool g_idnAnswered = false;

unsigned char g_imageBuf[kImageBufSize];
unsigned char g_blockBuf[kBlockBufSize];
int32_t g_imageSize = 0;
unsigned char g_heldBlock[kHeldBlockSize];
int32_t g_heldBlockLen = 0;

const CString g_emptyText;
CString g_deviceReport;
CString g_logText;
CString g_lastReply;
CString g_usbVid;
CString g_usbPid;
CString g_resourceName;
CString g_meterVersion[4];
CString g_packageInfo[6];
CString g_meterMode;
CString g_idnReply;

void ResetUpdaterState() {
    g_defaultRM = g_instr = g_findList = 0;
    g_viStatus = 0;
    g_ioCount = 0;
    g_statusWord = 0;
    g_chosenSerial.Empty();
    g_idnAnswered = false;
    g_imageSize = 0;
    g_heldBlockLen = 0;
    // The buffers are zeroed whole, not only up to g_imageSize or g_heldBlockLen, so no byte of an
    // earlier test's image, block or reply stays behind.
    std::memset(g_replyBuf, 0, sizeof g_replyBuf);
    std::memset(g_imageBuf, 0, sizeof g_imageBuf);
    std::memset(g_blockBuf, 0, sizeof g_blockBuf);
    std::memset(g_heldBlock, 0, sizeof g_heldBlock);
    for (CString* text : {&g_deviceReport, &g_logText, &g_lastReply, &g_usbVid, &g_usbPid,
                          &g_resourceName, &g_meterMode, &g_idnReply})
        text->Empty();
    // The two text arrays are emptied in their own loops, apart from the list of single texts
    // above; g_emptyText is const and is left as it is.
    for (CString& text : g_meterVersion) text.Empty();
    for (CString& text : g_packageInfo) text.Empty();
}
