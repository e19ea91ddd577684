/*
 * Cuts the version and the USB ids out of the stored device report at fixed offsets, and compares
 * the meter's version fields with a package's as numbers.
 */
#include "session/meter_report.h"

#include "link/identity.h"
#include "platform/crt_text.h"

namespace {

constexpr int kIdLength = 6;   // 0xHHHH
constexpr int kKeyLength = 4;  // "vid=", "pid="

}  // namespace

CString MeterVersionOf(const CString& report) {
    // Only the meter's reply carries a version; the ids behind it never do.
    int idsAt = -1;
    // Keeps the position of the last "vid=", so the reply is cut only where the appended ids
    // begin.
    for (int at = report.Find("vid="); at >= 0; at = report.Find("vid=", at + 1)) idsAt = at;
    const CString reply = idsAt < 0 ? report : report.Left(idsAt);
    if (reply.IsEmpty()) return CString();
    return VersionField(reply);
}

CString MeterIdOf(const CString& report, const char* key) {
    return report.Mid(report.Find(key) + kKeyLength, kIdLength);
}

bool MeterIsNewer(const CString& meterVersion, const CString& image1, const CString& image2) {
    // atof reads each slice as a decimal number, so "01.02" compares as 1.02 against image 1's
    // version.
    double meterMain =
        crt::atof(meterVersion.Mid(version_field::kMainAt, version_field::kMainLength));
    if (meterMain > crt::atof(image1)) return true;
    double meterSecond =
        crt::atof(meterVersion.Mid(version_field::kSecondAt, version_field::kSecondLength));
    return meterSecond > crt::atof(image2);
}
