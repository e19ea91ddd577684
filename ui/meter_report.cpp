/*
 * Reads fixed-width fields from the meter's report text and compares its firmware version with an
 * image's two version figures.
 */
#include "ui/meter_report.h"

#include "platform/crt_text.h"

namespace {

constexpr int kMeterVersionLength = 11;  // AA.BB-CC-DD
constexpr int kMainVersionLength = 5;    // AA.BB
constexpr int kSecondVersionAt = 6;      // CC
constexpr int kSecondVersionLength = 2;
constexpr int kIdLength = 6;   // 0xHHHH
constexpr int kKeyLength = 4;  // "vid=", "pid="

}  // namespace

CString MeterVersionOf(const CString& report) {
    // With no comma, ReverseFind gives -1, so the version is read from the start.
    return report.Mid(report.ReverseFind(',') + 1, kMeterVersionLength);
}

CString MeterIdOf(const CString& report, const char* key) {
    return report.Mid(report.Find(key) + kKeyLength, kIdLength);
}

bool MeterIsNewer(const CString& meterVersion, const CString& image1, const CString& image2) {
    double meterMain = crt::atof(meterVersion.Left(kMainVersionLength));
    if (meterMain > crt::atof(image1)) return true;
    // With 01.30-05-00 against 01.20 the meter is newer at once; against 01.30 and 04, 5 > 4
    // decides.
    double meterSecond = crt::atof(meterVersion.Mid(kSecondVersionAt, kSecondVersionLength));
    return meterSecond > crt::atof(image2);
}
