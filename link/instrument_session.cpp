#include "link/instrument_session.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "link/identity.h"
#include "link/reply_read.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/visa/backend.h"
#include "platform/window_services.h"
#include "state/updater_state.h"

// The shared state sits below the link and can't name the target count; it is checked here.
static_assert(std::size(g_meterVersion) == kTargetCount);

namespace {

constexpr const char* kIdentifyQuery = "*idn?\n";
constexpr const char* kNoDevice = "Can not find USBTMC device!\n";
constexpr const char* kInUse =
    "The meter is in use by another program (another copy of Tessal_update?).\n"
    "Close it, then start again.\n";

void Send(ViSession instr, const char* bytes, ViUInt32 count, ViUInt32* written) {
    viWrite(instr, reinterpret_cast<ViBuf>(bytes), count, written);
}

// Reads one reply of at most kMaxReply bytes; the reply is exactly the bytes that arrived.
CString ReadReply() {
    ReadWholeReply(g_replyBuf);
    return CString(reinterpret_cast<const char*>(g_replyBuf), static_cast<int>(g_ioCount));
}

// Puts the name of the chosen meter into `descriptor`, searching the bus until it is there or
// kFollowGraceMs have passed. The descriptor stays empty when it never came.
void FindChosenMeter(char descriptor[VI_FIND_BUFLEN]) {
    Clock& clock = CurrentClock();
    const uint64_t deadline = clock.NowMs() + kFollowGraceMs;
    for (;;) {
        char name[VI_FIND_BUFLEN] = {};
        g_viStatus = viFindRsrc(g_defaultRM, kUsbtmcExpression, &g_findList, &g_ioCount, name);
        for (ViStatus found = g_viStatus; found == VI_SUCCESS;
             found = viFindNext(g_findList, name)) {
            if (SerialOf(CString(name)) == g_chosenSerial) {
                std::memcpy(descriptor, name, VI_FIND_BUFLEN);
                return;
            }
        }
        const uint64_t now = clock.NowMs();
        if (now >= deadline) return;
        Sleep(static_cast<DWORD>(std::min<uint64_t>(kFollowPollMs, deadline - now)));
    }
}

// The user is told why there is no meter; a reason, where we know one, follows the fixed line.
bool FailToConnect(const std::string& reason, const CString& note = CString()) {
    g_logText = kNoDevice;
    g_logText += note;
    viClose(g_instr);
    viClose(g_defaultRM);
    g_logText += "pass any key to exit\n";
    CString text(kNoDevice);
    if (!reason.empty()) text += (reason.back() == '\n' ? reason : reason + "\n").c_str();
    MessageBox(nullptr, text, "VuzErorad", MB_ICONWARNING);
    crt::_getch();
    return false;
}

}  // namespace

bool OpenUsbtmc() {
    // VISA may write up to VI_FIND_BUFLEN bytes of resource name here.
    char descriptor[VI_FIND_BUFLEN];
    std::memset(descriptor, 0, sizeof descriptor);
    Sleep(kConnectWaitMs);

    viOpenDefaultRM(&g_defaultRM);
    if (g_chosenSerial.IsEmpty()) {
        g_viStatus =
            viFindRsrc(g_defaultRM, kUsbtmcExpression, &g_findList, &g_ioCount, descriptor);
    } else {
        FindChosenMeter(descriptor);
        if (descriptor[0] == '\0') {
            CString note;
            note.Format("meter %s did not come back\n", g_chosenSerial.GetString());
            g_instr = VI_NULL;
            return FailToConnect("The meter with serial number " +
                                     std::string(g_chosenSerial.GetString()) +
                                     " did not come back.",
                                 note);
        }
    }
    g_viStatus = viOpen(g_defaultRM, descriptor, 0, 0, &g_instr);
    if (g_viStatus != VI_SUCCESS) return FailToConnect(visa::ExplainStatus(g_viStatus));

    viSetAttribute(g_instr, VI_ATTR_TMO_VALUE, kIoTimeoutMs);
    // Another program holding the meter must never see our commands in between its own:
    // a second copy of the tool stops here instead of talking over the first.
    g_viStatus = viLock(g_instr, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, nullptr, nullptr);
    if (g_viStatus == VI_ERROR_RSRC_LOCKED) return FailToConnect(kInUse);

    CString resource(descriptor);
    if (g_chosenSerial.IsEmpty()) g_chosenSerial = SerialOf(resource);
    UsbIds ids = SplitDescriptor(resource);
    g_usbVid = ids.vid;
    g_usbPid = ids.pid;
    g_resourceName = resource;

    g_logText.Format("devbice : %s\n", resource.GetString());
    Sleep(kAfterLockWaitMs);

    AskIdentity(g_instr, &g_ioCount);
    g_logText += "<-- *idn?\n";
    g_lastReply = ReadReply();
    g_idnAnswered = ReplyArrived(g_viStatus);

    if (ConnectReplyFromUpdateMode(g_lastReply)) return true;
    SplitVersion(g_lastReply, g_meterVersion);
    return true;
}

void CloseUsbtmc() {
    g_viStatus = viUnlock(g_instr);
    viClose(g_instr);
    viClose(g_defaultRM);
    crt::printf("close usbtmc\n");
}

void AskIdentity(ViSession instr, ViUInt32* count) {
    Send(instr, "L0", 2, count);
    Send(instr, kIdentifyQuery, 6, count);
}

unsigned char EnterUpdateMode() {
    Send(g_instr, kIdentifyQuery, 6, &g_ioCount);
    g_logText += "<-- *idn?\n";
    CString reply = ReadReply();
    if (g_viStatus != VI_SUCCESS) {
        g_logText += "ask *idn? fail!\n";
        return kIdentifyFailed;
    }
    g_lastReply.Format("--> %s", reply.GetString());
    g_logText += g_lastReply;
    if (IdentifyFromUpdateMode(reply)) return kInUpdateMode;

    Send(g_instr, "syst:update\n", 12, &g_ioCount);
    g_logText += "<-- syst:update\n";
    CloseUsbtmc();
    Sleep(kSwitchWaitMs);
    OpenUsbtmc();
    return kSwitched;
}
