#include "package/header_check.h"

#include "link/flash_targets.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "platform/crt_text.h"
#include "state/updater_state.h"

int CheckImageHeader(signed char mode) {
    // A mode the meter doesn't have can't be checked, so it can't be programmed either.
    if (!FlashTargetFor(mode)) {
        g_logText += "input err mode\n";
        return kHeaderRefused;
    }
    DescrambleImageHeader();
    const ImageHeaderFields header = DecodeImageHeader(g_imageBuf);
    // Without the magic the rest of the header means nothing: refuse rather than program it.
    if (header.magic != pak::kMagic) return kHeaderRefused;
    if (header.targetMode != static_cast<uint8_t>(mode)) return kHeaderRefused;
    if (crt::_mbscmp(header.vid, g_usbVid) != 0) return kHeaderRefused;
    if (crt::_mbscmp(header.pid, g_usbPid) != 0) return kHeaderRefused;
    if (crt::_mbscmp(header.blank, g_emptyText) != 0) return kHeaderRefused;
    // A meter that is already in its boot loader may have lost its firmware: any version goes.
    if (crt::_mbscmp(g_meterMode, "update") == 0) return kHeaderAccepted;
    const double imageVersion = crt::atof(header.version);
    const double meterVersion = crt::atof(g_meterVersion[mode]);
    return meterVersion > imageVersion ? kHeaderRefused : kHeaderAccepted;
}
