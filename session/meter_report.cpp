#include "session/meter_report.h"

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
    // Only the meter's reply carries a version; the ids behind it never do.
    int idsAt = -1;
    for (int at = report.Find("vid="); at >= 0; at = report.Find("vid=", at + 1)) idsAt = at;
    const CString reply = idsAt < 0 ? report : report.Left(idsAt);
    if (reply.IsEmpty()) return CString();
    return reply.Mid(reply.ReverseFind(',') + 1, kMeterVersionLength);
}

CString MeterIdOf(const CString& report, const char* key) {
    return report.Mid(report.Find(key) + kKeyLength, kIdLength);
}

bool MeterIsNewer(const CString& meterVersion, const CString& image1, const CString& image2) {
    double meterMain = crt::atof(meterVersion.Left(kMainVersionLength));
    if (meterMain > crt::atof(image1)) return true;
    double meterSecond = crt::atof(meterVersion.Mid(kSecondVersionAt, kSecondVersionLength));
    return meterSecond > crt::atof(image2);
}
