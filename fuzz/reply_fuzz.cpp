// libFuzzer target: arbitrary meter replies. The meter answers every read of the tool with the
// next reply of the input: the identify replies reach OpenUsbtmc, the facade's report, the
// start-up's update-mode test, the session's version and id extraction and its version
// comparison, and op 0's EnterUpdateMode (with its reconnect); the replies after them are the
// status words that EraseFlash and ProgramFlash take. Any crash, out-of-bounds access,
// undefined behaviour, leak or hang is a finding.
//
// Input: a first byte whose low two bits pick the target mode, then fields separated by the
// byte 0x1E: image 1's version, image 2's version, then the replies in the order they are
// read. A reply that is the single byte 0x15 never comes (the read waits out its time-out).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/device_facade.h"
#include "link/block_walk.h"
#include "link/flash_protocol.h"
#include "link/identity.h"
#include "link/instrument_session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/visa/backend.h"
#include "platform/window_services.h"
#include "session/meter_report.h"
#include "sim/scripted_meter.h"
#include "state/updater_state.h"
#include "tests/support/scripted_services.h"

namespace {

constexpr char kSeparator = 0x1E;
constexpr char kSilence = 0x15;
constexpr int kBlocks = 3;

// The person answers every box with its default button; waits pass on the manual clock.
class QuietWindows final : public WindowServices {
  public:
    int MessageBox(const char*, const char*, UINT style) override {
        return AsksYesNo(style) ? IDYES : IDOK;
    }
    void Sleep(DWORD ms) override { CurrentClock().SleepMs(ms); }
};

void SetUpOnce() {
    static ManualClock clock;
    static NullConsole console;
    static QuietWindows windows;
    static bool done = false;
    if (done) return;
    done = true;
    SetClock(&clock);
    SetConsoleBackend(&console);
    SetWindowServices(&windows);
}

std::vector<std::string> Fields(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<char>(data[i]) == kSeparator)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    return fields;
}

// kBlocks marked blocks of the target's layout behind an image header.
int32_t PrepareImage(const FlashTarget& target) {
    const int32_t size = static_cast<int32_t>(BlockOffset(target, kBlocks));
    for (int32_t k = 0; k < kBlocks; ++k) g_imageBuf[BlockOffset(target, k)] = kBlockMarker;
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    if (size == 0) return 0;
    const signed char mode = static_cast<signed char>(data[0] & 0x3);
    std::vector<std::string> fields = Fields(data + 1, size - 1);
    fields.resize(std::max<size_t>(fields.size(), 2));
    std::vector<ScriptedMeter::Reply> replies;
    for (size_t i = 2; i < fields.size(); ++i) {
        if (fields[i] == std::string(1, kSilence))
            replies.emplace_back(std::nullopt);
        else
            replies.emplace_back(fields[i]);
    }

    for (CString* text : {&g_deviceReport, &g_logText, &g_lastReply, &g_usbVid, &g_usbPid,
                          &g_resourceName, &g_meterMode, &g_idnReply})
        text->Empty();
    for (CString& text : g_meterVersion) text.Empty();
    visa::UseBackend(std::make_shared<ScriptedMeter>(std::move(replies)));

    // Start-up.
    g_deviceReport = DeviceFacade(kConnectMeter);
    const CString& report = g_deviceReport;
    AnswersFromUpdateMode(report);
    // The session's reading of the report.
    const CString meterVersion = MeterVersionOf(report);
    MeterIdOf(report, "vid=");
    MeterIdOf(report, "pid=");
    MeterIsNewer(meterVersion, CString(fields[0]), CString(fields[1]));
    // Op 0, then one image.
    unsigned char code = EnterUpdateMode();
    if (code == kSwitched) code = EnterUpdateMode();
    if (code > kInUpdateMode) std::abort();
    DeviceFacade(kDescribeConnection);
    if (EraseFlash(mode)) {
        const int32_t imageSize = PrepareImage(*FlashTargetFor(mode));
        ProgramFlash(mode, imageSize);
    }
    CloseUsbtmc();
    return 0;
}
