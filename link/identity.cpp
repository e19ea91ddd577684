/*
 * Reads the vid, pid and serial out of a resource name by searching for "::" separators. It takes
 * the version field after the last comma of a reply and slices it per target, and tests reply or
 * report text for the update-mode words.
 */
#include "link/identity.h"

UsbIds SplitDescriptor(const CString& descriptor) {
    UsbIds ids;
    int p1 = descriptor.Find("::");
    int p2 = descriptor.Find("::", 7);
    ids.vid = descriptor.Mid(p1 + 2, p2 - p1 - 2);
    // The search starts past "USB0::", the vid and its "::": for vid "1AB1" it begins at 4 + 8 =
    // 12.
    int p3 = descriptor.Find("::", ids.vid.GetLength() + 8);
    ids.pid = descriptor.Mid(p2 + 2, p3 - p2 - 2);
    return ids;
}

CString VersionField(const CString& reply) {
    return reply.Mid(reply.ReverseFind(',') + 1, version_field::kLength);
}

void SplitVersion(const CString& reply, CString versions[kTargetCount]) {
    using namespace version_field;
    CString field = VersionField(reply);
    versions[kSecondController] = field.Mid(kSecondAt, kSecondLength);
    versions[kFrontPanel] = field.Mid(kPanelAt, kPanelLength);
    versions[kMainController] = field.Mid(kMainAt, kMainLength);
    versions[kBootArea] = versions[kMainController];
}

bool ConnectReplyFromUpdateMode(const CString& reply) {
    // Find gives -1 when the word is absent and 0 at the first character, so "> 0" and ">= 0"
    // differ only for a text that starts with the word.
    return reply.Find("update") > 0;
}

bool IdentifyFromUpdateMode(const CString& reply) {
    return reply.Find("update") >= 0 || reply.Find("WDL") >= 0;
}

bool AnswersFromUpdateMode(const CString& report) {
    return report.Find("update") > 0 || report.Find("WDL") > 0;
}

CString SerialOf(const CString& descriptor) {
    constexpr int kSerialField = 3;
    int start = 0;
    for (int field = 0; field < kSerialField; ++field) {
        int separator = descriptor.Find("::", start);
        if (separator < 0) return CString();
        start = separator + 2;
    }
    int end = descriptor.Find("::", start);
    // The serial is never the name's last field: "INSTR" follows it.
    return end < 0 ? CString() : descriptor.Mid(start, end - start);
}
